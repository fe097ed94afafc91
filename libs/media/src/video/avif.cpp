/*
 * Decodes an AVIF still held in memory into an RGBA image. decode_avif walks the file's boxes for
 * the primary item's id and byte ranges, joins those ranges into one AV1 packet, and keeps the
 * first frame dav1d makes of it. Box offsets count from the start of the span that was searched,
 * so each nested search works on a subspan, while item offsets count from the start of the file.
 */
#include "media/video/avif.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "media/video/av1.hpp"
#include "media/video/yuv.hpp"

namespace media::video::avif {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

MediaError malformed(const char* t) { return MediaError::Malformed{t}; }

struct Found {
  std::size_t start = 0;  // offset of the box in the area
  std::size_t size = 0;
};

// Walks the boxes of an area until one of the type; a box smaller than 8 or
// running past the area ends the walk.
std::optional<Found> find_box(std::span<const std::uint8_t> area, const char* type) {
  std::size_t at = 0;
  // The size check below keeps at within the area, so the subtraction cannot wrap. Boxes of 16 and
  // 8 bytes in a 24-byte area move at from 0 to 16 to 24, where the walk ends.
  while (area.size() - at >= 8) {
    const std::uint32_t size = be32(area.data() + at);
    // Sizes 0 and 1, which the box format uses for "to the end" and for 64-bit sizes, stop the
    // walk too, and the caller sees the type as absent.
    if (size < 8 || size > area.size() - at) return std::nullopt;
    if (std::memcmp(area.data() + at + 4, type, 4) == 0) return Found{at, size};
    at += size;
  }
  return std::nullopt;
}

}  // namespace

// The reads below get their bytes here. Both tests come before the move, so a failed read leaves
// pos_ alone: with 9 bytes and pos_ at 6, a width of 4 fails and pos_ stays 6.
Result<const std::uint8_t*> IlocReader::take(std::size_t width) {
  if (pos_ > std::numeric_limits<std::size_t>::max() - width) return fail(malformed("avif: iloc overflow"));
  if (pos_ + width > b_.size()) return fail(malformed("avif: short iloc"));
  const std::uint8_t* p = b_.data() + pos_;
  pos_ += width;
  return p;
}

Result<std::uint16_t> IlocReader::read_u16() {
  auto p = take(2);
  if (!p) return fail(std::move(p.error()));
  return static_cast<std::uint16_t>(((*p)[0] << 8) | (*p)[1]);
}

Result<std::uint32_t> IlocReader::read_u32() {
  auto p = take(4);
  if (!p) return fail(std::move(p.error()));
  return be32(*p);
}

Result<void> IlocReader::skip_u16() {
  auto p = take(2);
  if (!p) return fail(std::move(p.error()));
  return {};
}

// Code 0 consumes nothing, so callers read an absent field like a present one. A width other than
// 0, 4 or 8 is an error, since the fields after it could not be located.
Result<std::uint64_t> IlocReader::read_sized(std::uint8_t code) {
  switch (code) {
    case 0: return std::uint64_t{0};
    case 4: {
      auto v = read_u32();
      if (!v) return fail(std::move(v.error()));
      return std::uint64_t{*v};
    }
    case 8: {
      auto p = take(8);
      if (!p) return fail(std::move(p.error()));
      return (std::uint64_t{be32(*p)} << 32) | be32(*p + 4);
    }
    default:
      return fail(malformed("avif: bad iloc field size"));
  }
}

namespace {

// The children of the first ipco in the first iprp.
std::optional<std::span<const std::uint8_t>> property_boxes(std::span<const std::uint8_t> meta_children) {
  const auto iprp = find_box(meta_children, "iprp");
  if (!iprp) return std::nullopt;
  const auto iprp_kids = meta_children.subspan(iprp->start + 8, iprp->size - 8);
  const auto ipco = find_box(iprp_kids, "ipco");
  if (!ipco) return std::nullopt;
  return iprp_kids.subspan(ipco->start + 8, ipco->size - 8);
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> find_extents(std::span<const std::uint8_t> meta_children) {
  const auto ipco_kids = property_boxes(meta_children);
  if (!ipco_kids) return std::nullopt;
  const auto ispe = find_box(*ipco_kids, "ispe");
  // 20 bytes are the 8-byte header, 4 bytes of version and flags, then width and height of 4 bytes
  // each.
  if (!ispe || ispe->size < 20) return std::nullopt;
  const std::uint8_t* p = ipco_kids->data() + ispe->start + 12;
  return std::pair{be32(p), be32(p + 4)};
}

std::optional<std::vector<std::uint8_t>> find_av1_config(std::span<const std::uint8_t> meta_children) {
  const auto found = property_boxes(meta_children);
  if (!found) return std::nullopt;
  const auto ipco_kids = *found;
  const auto av1c = find_box(ipco_kids, "av1C");
  // After the header come 4 fixed configuration bytes, then the OBUs; a box of 12 bytes or less
  // has none and counts as no configuration.
  if (!av1c || av1c->size <= 12) return std::nullopt;
  const auto obus = ipco_kids.subspan(av1c->start + 12, av1c->size - 12);
  return std::vector<std::uint8_t>(obus.begin(), obus.end());
}

bool is_avif(std::span<const std::uint8_t> bytes) { return image::has_avif_brand(bytes); }

Result<image::DecodedImage> decode_avif(std::span<const std::uint8_t> file, std::uint64_t max_pixels) {
  const auto meta = find_box(file, "meta");
  if (!meta) return fail(malformed("avif: no meta box"));
  if (meta->size < 12) return fail(malformed("avif: truncated meta"));
  const auto kids = file.subspan(meta->start + 12, meta->size - 12);

  const auto pitm = find_box(kids, "pitm");
  if (!pitm) return fail(malformed("avif: no pitm box"));
  if (pitm->size == 8) return fail(malformed("avif: empty pitm"));
  const std::uint8_t* pp = kids.data() + pitm->start;
  const std::uint8_t pitm_version = pp[8];
  // Version 0 stores a 16-bit item id at offset 12, ending at 14; other versions are read as 32
  // bits, ending at 16.
  if (pitm->size < (pitm_version == 0 ? 14u : 16u)) return fail(malformed("avif: short pitm"));
  const std::uint32_t primary = pitm_version == 0 ? static_cast<std::uint32_t>((pp[12] << 8) | pp[13]) : be32(pp + 12);

  const auto iloc = find_box(kids, "iloc");
  if (!iloc) return fail(malformed("avif: no iloc box"));
  if (iloc->size == 8) return fail(malformed("avif: short iloc"));
  const auto payload = kids.subspan(iloc->start + 8, iloc->size - 8);
  const std::uint8_t version = payload[0];
  // Header, version, flags and the two size bytes take 14 bytes; the item count adds 2 before
  // version 2 and 4 from then on. Passing this makes payload[4] and payload[5] readable.
  if (iloc->size < 14 || iloc->size < (version < 2 ? 16u : 18u)) return fail(malformed("avif: short iloc"));
  const std::uint8_t offset_size = payload[4] >> 4, length_size = payload[4] & 0x0F;
  const std::uint8_t base_offset_size = payload[5] >> 4;
  // Version 0 has no index field, so a width of 0 makes the index read in the extent loop consume
  // nothing.
  const std::uint8_t index_size = version == 0 ? 0 : (payload[5] & 0x0F);
  IlocReader rd(payload, 6);
  std::uint64_t item_count = 0;
  if (version < 2) {
    auto v = rd.read_u16();
    if (!v) return fail(std::move(v.error()));
    item_count = *v;
  } else {
    auto v = rd.read_u32();
    if (!v) return fail(std::move(v.error()));
    item_count = *v;
  }
  if (item_count > max_items) return fail(malformed("avif: too many iloc items"));

  std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> extents;
  // Entries vary in length, so those before the primary item must be read field by field. The loop
  // stops at the first entry with the primary id; later ones are not parsed.
  for (std::uint64_t i = 0; i < item_count && !extents; ++i) {
    std::uint32_t item_id = 0;
    if (version < 2) {
      auto v = rd.read_u16();
      if (!v) return fail(std::move(v.error()));
      item_id = *v;
    } else {
      auto v = rd.read_u32();
      if (!v) return fail(std::move(v.error()));
      item_id = *v;
    }
    std::uint16_t method = 0;
    if (version >= 1) {
      auto v = rd.read_u16();
      if (!v) return fail(std::move(v.error()));
      method = *v & 0x0F;
    }
    if (auto s = rd.skip_u16(); !s) return fail(std::move(s.error()));
    auto base = rd.read_sized(base_offset_size);
    if (!base) return fail(std::move(base.error()));
    auto count = rd.read_u16();
    if (!count) return fail(std::move(count.error()));
    if (*count > max_extents) return fail(malformed("avif: too many extents"));
    std::vector<std::pair<std::uint64_t, std::uint64_t>> list;
    for (std::uint16_t e = 0; e < *count; ++e) {
      if (auto x = rd.read_sized(index_size); !x) return fail(std::move(x.error()));
      auto off = rd.read_sized(offset_size);
      if (!off) return fail(std::move(off.error()));
      auto len = rd.read_sized(length_size);
      if (!len) return fail(std::move(len.error()));
      std::uint64_t start = 0;
      // An overflowing sum is held at the maximum instead of failing here, so a bad entry of
      // another item does not matter; for the primary item the range check below refuses it.
      if (__builtin_add_overflow(*base, *off, &start)) start = std::numeric_limits<std::uint64_t>::max();
      list.emplace_back(start, *len);
    }
    if (item_id == primary) {
      if (method != 0) return fail(malformed("avif: unsupported iloc construction method"));
      extents = std::move(list);
    }
  }
  if (!extents) return fail(malformed("avif: primary item not in iloc"));

  const auto config = find_av1_config(kids);
  // This extents is the declared width and height, and hides the item's byte ranges only within
  // the if. Without an ispe box, the decoder's own limit is the one that applies.
  if (const auto extents = find_extents(kids);
      extents && std::uint64_t{extents->first} * extents->second > max_pixels)
    return fail(MediaError::TooManyPixels{extents->first, extents->second, max_pixels});

  // Extents may overlap; joined they still cannot hold more than the file.
  std::uint64_t total = 0;
  for (const auto& [off, len] : *extents) {
    std::uint64_t end = 0;
    if (__builtin_add_overflow(off, len, &end)) return fail(malformed("avif: extent range"));
    if (end > file.size()) return fail(malformed("avif: extent out of range"));
    // Each len has passed the range check, so total cannot wrap before it is compared. In a
    // 100-byte file, extents 0 to 60 and 20 to 80 sum to 120 and are refused.
    total += len;
    if (total > file.size()) return fail(malformed("avif: extent out of range"));
  }
  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(total));
  for (const auto& [off, len] : *extents) {
    const std::uint64_t end = off + len;
    data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(off), file.begin() + static_cast<std::ptrdiff_t>(end));
  }
  if (data.empty()) return fail(malformed("avif: empty item data"));

  // Extents can lie: the decoder holds the frame itself to the limit too.
  auto dec = av1::Av1Decoder::open_with(av1::dav1d_library(), true,
                                        static_cast<std::uint32_t>(std::min<std::uint64_t>(max_pixels, 1u << 28)));
  if (!dec) return fail(std::move(dec.error()));
  std::vector<VideoFrame> frames;
  // The configuration goes in first, so that a sequence header carried there is known before the
  // frame data arrives.
  if (config) {
    auto f = dec->send_packet(*config, {});
    if (!f) return fail(std::move(f.error()));
    for (auto& x : *f) frames.push_back(std::move(x));
  }
  auto f = dec->send_packet(data, {});
  if (!f) return fail(std::move(f.error()));
  for (auto& x : *f) frames.push_back(std::move(x));
  auto rest = dec->drain();
  if (!rest) return fail(std::move(rest.error()));
  for (auto& x : *rest) frames.push_back(std::move(x));
  if (frames.empty()) return fail(malformed("avif: decoder produced no frame"));
  const VideoFrame& fr = frames.front();
  if (fr.width == 0 || fr.height == 0) return fail(malformed("zero-sized image"));
  if (fr.width > av1::max_side || fr.height > av1::max_side)
    return fail(MediaError::DimensionsTooLarge{fr.width, fr.height, av1::max_side});
  image::DecodedImage img;
  img.width = fr.width;
  img.height = fr.height;
  // With a y_plane, data holds the interleaved chroma, whose rows are also width bytes long;
  // without one, data is already RGBA.
  if (fr.y_plane)
    img.rgba = yuv::nv12_to_rgba(*fr.y_plane, fr.width, *fr.data, fr.width, fr.width, fr.height);
  else
    img.rgba = *fr.data;
  return img;
}

}  // namespace media::video::avif
