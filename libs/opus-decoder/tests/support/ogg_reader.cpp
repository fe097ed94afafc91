/*
 * Parses an Ogg file held in memory into Opus header fields and audio packets, and serialises
 * single pages back to bytes. Reading goes in three stages: bytes are cut into checked pages, the
 * pages' lacing values are joined into packets, and the first two packets are decoded as the Opus
 * headers while the rest are handed out as audio. Each stage trusts what the one before has
 * checked, so packet assembly expects pages whose body length equals the sum of their lacing
 * values. The first violation ends the read with an error, mostly naming the page, and no partial
 * result is returned. The checksum routine serves both directions.
 */
#include "ogg_reader.hpp"

#include <array>
#include <cstring>

namespace opus_test::ogg {

namespace {

// The fixed part of a page header: capture pattern 4, version 1, flags 1, granule 8, serial 4,
// sequence 4, checksum 4 and segment count 1 make 27 bytes; the lacing values follow.
constexpr std::size_t kHeaderSize = 27;

// Entry i is the CRC remainder of the byte i, worked out from the top bit down. For i = 1 the set
// bit reaches the top after seven shifts, and the eighth replaces it with the polynomial, so t[1]
// is 0x04C11DB7.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    t[i] = r;
  }
  return t;
}
constexpr auto kCrcTable = make_crc_table();

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t{le32(p)} | std::uint64_t{le32(p + 4)} << 32; }
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads the little-endian fields of a header packet, failing past its end.
struct Fields {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  // Stays false after the first failure, so a caller can take several fields in a row and check
  // once at the end.
  bool ok = true;
  // Takes at most 4 bytes, the width of the result. `at` never passes the end of the data, so the
  // subtraction cannot wrap; a caller that sets a starting offset must keep to that as well.
  std::uint32_t take(std::size_t bytes) {
    if (data.size() - at < bytes) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i) v |= std::uint32_t{data[at + i]} << (8 * i);
    at += bytes;
    return v;
  }
  std::string text(std::size_t bytes) {
    if (data.size() - at < bytes) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(data.data() + at), bytes);
    at += bytes;
    return s;
  }
};

bool starts_with(const std::vector<std::uint8_t>& p, const char* magic) {
  const std::size_t n = std::strlen(magic);
  return p.size() >= n && std::memcmp(p.data(), magic, n) == 0;
}

}  // namespace

// Ogg's CRC starts at 0, takes the top bit first and has no final inversion, so the common zlib
// CRC-32 gives other values.
std::uint32_t crc(std::span<const std::uint8_t> bytes) {
  std::uint32_t r = 0;
  for (const std::uint8_t b : bytes) r = (r << 8) ^ kCrcTable[((r >> 24) ^ b) & 0xFF];
  return r;
}

base::Result<std::vector<Page>> read_pages(std::span<const std::uint8_t> file) {
  std::vector<Page> pages;
  std::size_t at = 0;
  while (at < file.size()) {
    const std::size_t index = pages.size();
    // Each length is checked before the bytes it covers are read: the fixed header, then the
    // lacing table, then the body whose size that table gives.
    if (file.size() - at < kHeaderSize) return base::fail("page {}: truncated header", index);
    const std::uint8_t* h = file.data() + at;
    if (std::memcmp(h, "OggS", 4) != 0) return base::fail("page {}: no capture pattern", index);
    if (h[4] != 0) return base::fail("page {}: version {}", index, h[4]);
    const std::size_t segments = h[26];
    if (file.size() - at - kHeaderSize < segments) return base::fail("page {}: truncated lacing", index);
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += h[kHeaderSize + i];
    const std::size_t size = kHeaderSize + segments + body;
    if (file.size() - at < size) return base::fail("page {}: truncated body", index);

    std::vector<std::uint8_t> copy(h, h + size);
    // The checksum is defined over the page with its own field, bytes 22 to 25, set to zero. A
    // copy is cleared because the input is read-only.
    std::memset(copy.data() + 22, 0, 4);
    const std::uint32_t stored = le32(h + 22);
    if (crc(copy) != stored) return base::fail("page {}: checksum mismatch", index);

    Page p;
    p.flags = h[5];
    p.granule = static_cast<std::int64_t>(le64(h + 6));
    p.serial = le32(h + 14);
    p.sequence = le32(h + 18);
    p.lacing.assign(h + kHeaderSize, h + kHeaderSize + segments);
    p.body.assign(h + kHeaderSize + segments, h + size);
    if ((p.flags & ~(kContinued | kFirstPage | kLastPage)) != 0) return base::fail("page {}: unknown flags", index);
    if (index == 0 && !(p.flags & kFirstPage)) return base::fail("page 0: not marked first");
    // These rules allow one logical stream with its pages in order. The first page may carry any
    // sequence number; only the step from page to page is checked.
    if (index > 0) {
      const Page& prev = pages.back();
      if (p.serial != prev.serial) return base::fail("page {}: a second logical stream", index);
      if (p.flags & kFirstPage) return base::fail("page {}: marked first", index);
      if (prev.flags & kLastPage) return base::fail("page {}: after the last page", index);
      if (p.sequence != prev.sequence + 1) return base::fail("page {}: sequence gap", index);
    }
    pages.push_back(std::move(p));
    at += size;
  }
  if (pages.empty()) return base::fail("no pages");
  return pages;
}

base::Result<std::vector<Packet>> read_packets(const std::vector<Page>& pages) {
  std::vector<Packet> packets;
  // Bytes of the packet being assembled; they are kept from page to page until a lacing value
  // below 255 ends it.
  std::vector<std::uint8_t> pending;
  bool open = false;  // a packet continues past the previous page
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Page& p = pages[i];
    const bool continued = (p.flags & kContinued) != 0;
    if (continued && !open) return base::fail("page {}: continues no packet", i);
    if (!continued && open) return base::fail("page {}: a packet was cut off", i);
    std::size_t at = 0;
    for (const std::uint8_t len : p.lacing) {
      pending.insert(pending.end(), p.body.begin() + static_cast<std::ptrdiff_t>(at),
                     p.body.begin() + static_cast<std::ptrdiff_t>(at + len));
      at += len;
      // A value of 255 means the packet goes on, so 600 bytes are laced as 255, 255, 90, and 510
      // bytes as 255, 255, 0. The packet is recorded with the page it ends on and that page's
      // granule position.
      if (len < 255) {
        packets.push_back({std::move(pending), i, p.granule});
        // A moved-from vector has no guaranteed content, so it is cleared before the next packet
        // is gathered.
        pending.clear();
      }
    }
    open = !p.lacing.empty() && p.lacing.back() == 255;
  }
  if (open) return base::fail("the stream ends inside a packet");
  return packets;
}

base::Result<OpusFile> read_opus_file(std::span<const std::uint8_t> file) {
  auto pages = read_pages(file);
  if (!pages) return base::fail(pages.error());
  auto packets = read_packets(*pages);
  if (!packets) return base::fail(packets.error());
  if (!(pages->back().flags & kLastPage)) return base::fail("the last page is not marked last");
  if (packets->size() < 2) return base::fail("missing header packets");

  OpusFile out;
  out.pages = pages->size();
  for (const Page& p : *pages) out.continued_pages += (p.flags & kContinued) ? 1 : 0;
  out.final_granule = pages->back().granule;

  const Packet& head = (*packets)[0];
  if (!starts_with(head.data, "OpusHead")) return base::fail("no identification header");
  if (head.page != 0 || (*packets)[1].page == 0) return base::fail("identification header not alone on its page");
  // Starts after the 8-byte magic, which the check above has shown to be present.
  Fields f{head.data, 8};
  out.head.version = static_cast<int>(f.take(1));
  out.head.channels = static_cast<int>(f.take(1));
  out.head.pre_skip = static_cast<std::uint16_t>(f.take(2));
  out.head.input_rate = f.take(4);
  // Going through the unsigned 16-bit type restores the sign: the bytes 00 FF read as 0xFF00 and
  // become -256.
  out.head.output_gain = static_cast<std::int16_t>(static_cast<std::uint16_t>(f.take(2)));
  out.head.mapping_family = static_cast<int>(f.take(1));
  if (!f.ok) return base::fail("identification header too short");
  // Only the upper four bits must be zero, so versions 0 to 15 are accepted.
  if ((out.head.version >> 4) != 0) return base::fail("identification header version {}", out.head.version);
  if (out.head.channels == 0) return base::fail("no channels");
  if (out.head.mapping_family == 0 && out.head.channels > 2) return base::fail("{} channels without a mapping", out.head.channels);
  if (out.head.mapping_family != 0) {
    const std::uint32_t streams = f.take(1);
    f.take(1);  // coupled streams
    // Steps over one mapping byte per channel; the text is discarded and only the length check
    // matters.
    f.text(static_cast<std::size_t>(out.head.channels));
    if (!f.ok || streams == 0) return base::fail("bad channel mapping table");
  }

  const Packet& tags = (*packets)[1];
  if (!starts_with(tags.data, "OpusTags")) return base::fail("no comment header");
  if (packets->size() > 2 && (*packets)[2].page == tags.page) return base::fail("audio shares the comment header's page");
  Fields t{tags.data, 8};
  // If the length itself is cut off, take returns 0 and text yields an empty string, while `ok`
  // stays false for the check below.
  out.vendor = t.text(t.take(4));
  const std::uint32_t count = t.ok ? t.take(4) : 0;
  // The count comes from the file and may be far too large. Each comment needs at least its 4
  // length bytes, so the loop ends at the first one that runs past the packet.
  for (std::uint32_t i = 0; i < count && t.ok; ++i) out.comments.push_back(t.text(t.take(4)));
  if (!t.ok) return base::fail("comment header too short");

  for (std::size_t i = 2; i < packets->size(); ++i) out.packets.push_back(std::move((*packets)[i].data));
  return out;
}

// Takes the lacing values and body as given, without checking that they agree. The segment count
// is a single byte, so a page can hold at most 255 lacing values.
std::vector<std::uint8_t> write_page(const Page& page) {
  std::vector<std::uint8_t> out{'O', 'g', 'g', 'S', 0, page.flags};
  const auto g = static_cast<std::uint64_t>(page.granule);
  put32(out, static_cast<std::uint32_t>(g));
  put32(out, static_cast<std::uint32_t>(g >> 32));
  put32(out, page.serial);
  put32(out, page.sequence);
  // Holds the checksum's place with zeros while the CRC is computed; the result is then written
  // over it at offset 22, low byte first.
  put32(out, 0);
  out.push_back(static_cast<std::uint8_t>(page.lacing.size()));
  out.insert(out.end(), page.lacing.begin(), page.lacing.end());
  out.insert(out.end(), page.body.begin(), page.body.end());
  const std::uint32_t c = crc(out);
  for (int i = 0; i < 4; ++i) out[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c >> (8 * i));
  return out;
}

}  // namespace opus_test::ogg
