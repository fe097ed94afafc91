/*
 * Reads AV1 packets out of MP4 and Matroska sources. open_av1_track tells the container by its
 * first bytes, rewinds, and hands the source to an opener that picks the first AV1 track and fills
 * one of two demuxer states. Av1Demuxer then dispatches on the state it holds. The MP4 state has a
 * sample index and a cursor, next_sample, which reading advances and seeking sets; the Matroska
 * state reads frames in file order and can only go back to the start.
 */
#include "media/video/demux.hpp"

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace media::video {
namespace {

// Bounds the memory condensed_copy takes, since box sizes come from the file.
constexpr std::uint64_t max_condensed_copy = 64ull << 20;

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

MediaError demux(std::string text) { return MediaError::Demux{std::move(text)}; }

Result<PacketResult> end_of_stream() { return Result<PacketResult>(std::in_place, std::in_place_type<EndOfStream>); }

Result<Av1Demuxer> open_matroska(std::unique_ptr<ByteSource> reader) {
  try {
    auto r = mkv::MatroskaReader::open(std::move(reader));
    if (!r) return fail(demux(r.error().text()));
    const mkv::TrackEntry* chosen = nullptr;
    for (const auto& t : r->tracks())
      if (t.type == 1 && t.codec_id == "V_AV1") {
        chosen = &t;
        break;
      }
    if (!chosen || !chosen->video) return fail(MediaError::NoAv1Track{});
    MatroskaDemuxer d{std::move(*r), chosen->number, 0, chosen->codec_private, {}};
    d.info.width = static_cast<std::uint32_t>(chosen->video->pixel_width);
    d.info.height = static_cast<std::uint32_t>(chosen->video->pixel_height);
    d.timestamp_scale = d.reader.timestamp_scale();
    return Av1Demuxer(std::move(d));
  } catch (...) {
    return fail(demux("panic while parsing matroska header"));
  }
}

// Copies the top-level boxes before the media data into memory, ending with an
// empty media data box, so that a damaged or cut-off tail does not hide the
// movie box of a header-first file.
base::Result<std::vector<std::uint8_t>> condensed_copy(ByteSource& src, std::uint64_t length) {
  std::vector<std::uint8_t> copy;
  // Too short for even one box header, so the copy stays empty.
  if (length < 8) return copy;
  static constexpr std::uint8_t empty_mdat[8] = {0, 0, 0, 8, 'm', 'd', 'a', 't'};
  std::uint64_t b = 0;
  for (;;) {
    std::uint8_t h[16];
    if (auto s = src.seek(b); !s) return std::unexpected(s.error());
    if (auto r = src.read_exact({h, 8}); !r) return std::unexpected(r.error());
    std::uint64_t size = be32(h);
    std::uint64_t header = 8;
    // Size 1 means a 64-bit size follows the type, and the source already stands there after the
    // first read. Size 0 means the box runs to the end of the file.
    if (size == 1) {
      if (auto r = src.read_exact({h + 8, 8}); !r) return std::unexpected(r.error());
      size = (std::uint64_t{be32(h + 8)} << 32) | be32(h + 12);
      header = 16;
    } else if (size == 0) {
      size = length - b;
    }
    // A size that cannot be right ends the copy just as the media data does. For boxes of 32 and
    // 600 bytes followed by mdat, the copy is 32 + 600 + 8 = 640 bytes.
    if (size < header || std::memcmp(h + 4, "mdat", 4) == 0 || size > length - b) {
      copy.insert(copy.end(), empty_mdat, empty_mdat + 8);
      break;
    }
    if (copy.size() + size > max_condensed_copy) return base::fail("copy limit");
    const std::size_t at = copy.size();
    copy.resize(at + static_cast<std::size_t>(size), 0);
    // The header reads moved the source, so it goes back to copy the box whole, header included.
    if (auto s = src.seek(b); !s) return std::unexpected(s.error());
    if (auto r = src.read_exact({copy.data() + at, static_cast<std::size_t>(size)}); !r)
      return std::unexpected(r.error());
    b += size;
    if (length - b < 8) break;
  }
  return copy;
}

Result<Av1Demuxer> open_mp4(std::unique_ptr<ByteSource> reader) {
  auto len = reader->length();
  if (!len) return fail(demux("size probe failed: " + len.error().text()));
  const std::uint64_t length = *len;
  if (auto s = reader->seek(0); !s) return fail(demux("rewind failed: " + s.error().text()));
  auto tracks = mp4::read_tracks(*reader, length, length);
  if (!tracks) {
    // Kept because the error of the first attempt is the one reported, even when the copy or its
    // parse fails as well.
    const std::string first = tracks.error().text();
    auto copy = condensed_copy(*reader, length);
    if (!copy) return fail(demux(first));
    const std::uint64_t copy_len = copy->size();
    MemorySource mem(std::move(*copy));
    // The copy only serves the parsing: the real file length is still passed along, and packets
    // are later read from reader, not from mem.
    tracks = mp4::read_tracks(mem, copy_len, length);
    if (!tracks) return fail(demux(first));
  }
  const mp4::Track* chosen = nullptr;
  for (const auto& t : *tracks) {
    if (t.kind != mp4::TrackKind::video) continue;
    if (t.codec && t.codec->size() >= 4 && t.codec->compare(0, 4, "av01") == 0) {
      chosen = &t;
      break;
    }
  }
  if (!chosen) return fail(MediaError::NoAv1Track{});
  Mp4Demuxer d;
  if (!chosen->samples.empty()) {
    // The second call starts from the first one's result, so end is the latest sample end in the
    // whole track. The duration stays unset unless that is above 0.
    const double end = max_track_ratio(std::span(chosen->samples).subspan(1),
                                       max_track_ratio(std::span(chosen->samples).first(1), -std::numeric_limits<double>::infinity()));
    if (end > 0) d.info.duration = Duration::from_secs_f64(end);
  }
  d.codec_config = chosen->codec_config;
  // The OBUs follow the 4 fixed bytes of the configuration; with nothing after those, config_obus
  // stays empty.
  if (d.codec_config && d.codec_config->size() > 4)
    d.config_obus = std::vector<std::uint8_t>(d.codec_config->begin() + 4, d.codec_config->end());
  d.info.width = chosen->width;
  d.info.height = chosen->height;
  d.samples = build_sample_index(chosen->samples, length);
  d.next_sample = 0;
  d.reader = std::move(reader);
  return Av1Demuxer(std::move(d));
}

Result<PacketResult> next_mp4(Mp4Demuxer& d) {
  if (d.next_sample >= d.samples.size()) return end_of_stream();
  const Mp4SampleRef s = d.samples[d.next_sample];
  // The cursor moves before the read, so after a failed sample the next call goes on with the one
  // after it.
  ++d.next_sample;
  // Tested before the buffer is allocated, because the size comes from the file.
  if (s.size > max_packet_bytes) return fail(MediaError::DecodedTooLarge{s.size, max_packet_bytes});
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(s.size), 0);
  if (auto r = d.reader->seek(s.offset); !r) return fail(demux("sample read failed: " + r.error().text()));
  if (auto r = d.reader->read_exact(buf); !r) return fail(demux("sample read failed: " + r.error().text()));
  return PacketResult(Av1Packet{std::move(buf), s.pts, s.keyframe});
}

Result<PacketResult> next_matroska(MatroskaDemuxer& d) {
  try {
    mkv::Frame f;
    for (;;) {
      auto more = d.reader.next_frame(f);
      if (!more) return fail(demux(more.error().text()));
      if (!*more) return end_of_stream();
      // Frames of other tracks are passed over until one of the chosen track or the end turns up.
      if (f.track != d.track_number) continue;
      if (f.size > max_packet_bytes) return fail(MediaError::DecodedTooLarge{f.size, max_packet_bytes});
      return PacketResult(
          Av1Packet{std::move(f.data), matroska_pts(f.timestamp, d.timestamp_scale), f.keyframe == mkv::Keyframe::yes});
    }
  } catch (...) {
    return fail(demux("panic while reading matroska frame"));
  }
}

void seek_mp4(Mp4Demuxer& d, Duration target) {
  if (d.samples.empty()) {
    d.next_sample = 0;
    return;
  }
  // Last entry whose pts is not after the target (entries treated as ordered).
  std::size_t lo = 0, hi = d.samples.size();
  // Ends with lo as the number of entries at or before the target. With pts 0 to 4 s, one second
  // apart, and a target of 2.5 s, lo is 3 and i becomes 2; if only entries 0 and 3 are keyframes,
  // the walk back below ends at 0.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (d.samples[mid].pts <= target)
      lo = mid + 1;
    else
      hi = mid;
  }
  // A target before the first entry starts at entry 0.
  std::size_t i = lo == 0 ? 0 : lo - 1;
  for (;;) {
    if (d.samples[i].keyframe) {
      d.next_sample = i;
      return;
    }
    if (i == 0) break;
    --i;
  }
  // No keyframe at or before the target, so reading starts at the first sample.
  d.next_sample = 0;
}

}  // namespace

// Finds the latest sample end in seconds, or start if none is later. A negative cts counts as 0
// and a timescale of 0 as 1; cts 3000 with duration 1000 at timescale 1000 gives 4.0.
double max_track_ratio(std::span<const mp4::Sample> samples, double start) {
  double best = start;
  for (const auto& s : samples) {
    const std::int64_t cts = s.cts > 0 ? s.cts : 0;
    // Signed 64-bit sum; wrapping is defined by going through unsigned.
    const auto num = static_cast<std::int64_t>(static_cast<std::uint64_t>(cts) + s.duration);
    const double v = static_cast<double>(num) / static_cast<double>(std::max<std::uint32_t>(s.timescale, 1));
    if (v > best) best = v;
  }
  return best;
}

std::vector<Mp4SampleRef> build_sample_index(std::span<const mp4::Sample> samples, std::uint64_t length) {
  std::vector<Mp4SampleRef> out;
  out.reserve(samples.size());
  for (const auto& s : samples) {
    const std::uint64_t end =
        s.offset > std::numeric_limits<std::uint64_t>::max() - s.size ? std::numeric_limits<std::uint64_t>::max()
                                                                      : s.offset + s.size;
    // Samples that do not lie wholly in the file are left out, so positions in the index can
    // differ from those in the track. Offset 900 with size 200 ends at 1100 and is dropped from a
    // 1000-byte file.
    if (end > length) continue;
    const double secs = static_cast<double>(s.cts > 0 ? s.cts : 0) /
                        static_cast<double>(std::max<std::uint32_t>(s.timescale, 1));
    out.push_back({Duration::from_secs_f64(secs), s.offset, s.size, s.sync});
  }
  return out;
}

// The scale is nanoseconds per tick: 40 ticks at 1000000 give 40 ms. An overflowing product is
// held at the maximum instead of wrapping to an early time.
Duration matroska_pts(std::uint64_t ticks, std::uint64_t scale) noexcept {
  std::uint64_t ns = 0;
  if (__builtin_mul_overflow(ticks, scale, &ns)) ns = std::numeric_limits<std::uint64_t>::max();
  return Duration::from_nanos(ns);
}

const VideoTrackInfo& Av1Demuxer::info() const noexcept {
  // The lambda spells out its reference return type; with a deduced one it would return a copy,
  // and info() a dangling reference.
  return std::visit([](const auto& d) -> const VideoTrackInfo& { return d.info; }, v_);
}

const std::optional<std::vector<std::uint8_t>>& Av1Demuxer::codec_config() const noexcept {
  return std::visit([](const auto& d) -> const std::optional<std::vector<std::uint8_t>>& { return d.codec_config; },
                    v_);
}

// Null means the source is Matroska; for MP4 the pointer is set, but the optional behind it may be
// empty.
const std::optional<std::vector<std::uint8_t>>* Av1Demuxer::config_obus() const noexcept {
  if (const auto* m = std::get_if<Mp4Demuxer>(&v_)) return &m->config_obus;
  return nullptr;
}

Result<PacketResult> Av1Demuxer::next_packet() {
  if (auto* m = std::get_if<Mp4Demuxer>(&v_)) return next_mp4(*m);
  return next_matroska(std::get<MatroskaDemuxer>(v_));
}

Result<void> Av1Demuxer::seek(Duration target) {
  if (auto* m = std::get_if<Mp4Demuxer>(&v_)) {
    seek_mp4(*m, target);
    return {};
  }
  // A Matroska seek rewinds; the session's seek filter skips to the target.
  auto& d = std::get<MatroskaDemuxer>(v_);
  if (auto r = d.reader.rewind(); !r) return fail(demux(r.error().text()));
  return {};
}

Result<Av1Demuxer> open_av1_track(std::unique_ptr<ByteSource> reader) {
  std::uint8_t magic[12] = {};
  auto n = reader->read(magic);
  if (!n) return fail(demux("magic read failed: " + n.error().text()));
  if (auto s = reader->seek(0); !s) return fail(demux("rewind failed: " + s.error().text()));
  // The count is tested first, as bytes that were not read are still 0. Matroska starts with the
  // EBML signature; in MP4 the type "ftyp" follows a 4-byte box size.
  if (*n >= 4 && magic[0] == 0x1A && magic[1] == 0x45 && magic[2] == 0xDF && magic[3] == 0xA3)
    return open_matroska(std::move(reader));
  if (*n >= 12 && std::memcmp(magic + 4, "ftyp", 4) == 0) return open_mp4(std::move(reader));
  return fail(MediaError::UnsupportedFormat{});
}

Result<Av1Demuxer> open_av1_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(MediaError::Io{path, std::error_code(errno, std::generic_category())});
  // The source takes over the descriptor and closes it when destroyed, also when opening the track
  // fails.
  return open_av1_track(std::make_unique<BufferedFileSource>(fd));
}

}  // namespace media::video
