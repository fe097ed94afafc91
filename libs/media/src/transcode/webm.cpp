/*
 * Writes a Matroska file front to back, then returns to fill in two fields of the header. open
 * writes the header with placeholders and remembers where they are; write_block gathers blocks in
 * cluster_, and flush_cluster writes them out when the next cluster begins. write_video merges in
 * audio by timestamp, while write_video_packet and write_audio_packet refuse times that run
 * backwards. finish must come last, since it writes the cluster still in memory before it measures
 * the file.
 */
#include "media/transcode/webm.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "media/transcode/av1_encoder.hpp"

namespace media::webm {
namespace {

using Bytes = std::vector<std::uint8_t>;
using video::Duration;

constexpr std::string_view muxing_app = "zuvfe-media";
constexpr std::string_view writing_app = "zuvfe";
// Block times are stored as signed 16-bit milliseconds, which end at 32767; this span keeps them
// below 5000.
constexpr Duration cluster_span{5, 0};

void append(Bytes& out, std::initializer_list<std::uint8_t> b) { out.insert(out.end(), b); }
void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }

Bytes uint_bytes(std::uint64_t v) {
  Bytes b;
  // At least one byte even for 0, and no leading zero bytes: 1000 gives 03 E8. n stops at 8
  // because a shift by 64 bits is undefined.
  int n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}

// id bytes, shortest size, data.
void element(Bytes& out, std::initializer_list<std::uint8_t> id, const Bytes& data) {
  // The size comes before the data, so nested elements are built from the inside out, with a child
  // finished before its parent.
  append(out, id);
  append(out, ebml_size(data.size()));
  append(out, data);
}
void uint_element(Bytes& out, std::initializer_list<std::uint8_t> id, std::uint64_t v) { element(out, id, uint_bytes(v)); }
void text_element(Bytes& out, std::initializer_list<std::uint8_t> id, std::string_view s) {
  element(out, id, Bytes(s.begin(), s.end()));
}

// a - b for a >= b.
Duration sub(Duration a, Duration b) {
  if (a.nanos >= b.nanos) return {a.secs - b.secs, a.nanos - b.nanos};
  return {a.secs - b.secs - 1, a.nanos + Duration::nanos_per_sec - b.nanos};
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes all of `data`; the error of the failing call.
std::optional<std::error_code> write_all(int fd, const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}
std::optional<std::error_code> write_all(int fd, const Bytes& b) { return write_all(fd, b.data(), b.size()); }

std::expected<std::uint64_t, std::error_code> seek(int fd, off_t off, int whence) {
  const off_t r = ::lseek(fd, off, whence);
  if (r < 0) return std::unexpected(last_error());
  return static_cast<std::uint64_t>(r);
}

Bytes video_entry(const VideoTrack& v) {
  Bytes e;
  // Track 1 here is the number write_video_packet puts on its blocks, and the audio entry's 2 is
  // the one from write_audio_packet; each pair must change together.
  uint_element(e, {0xD7}, 1);
  uint_element(e, {0x73, 0xC5}, 1);
  uint_element(e, {0x83}, 1);
  uint_element(e, {0x9C}, 0);
  text_element(e, {0x86}, "V_AV1");
  if (!v.codec_private.empty()) element(e, {0x63, 0xA2}, v.codec_private);
  Bytes vid;
  uint_element(vid, {0xB0}, v.width);
  uint_element(vid, {0xBA}, v.height);
  element(e, {0xE0}, vid);
  Bytes out;
  element(out, {0xAE}, e);
  return out;
}

Bytes audio_entry(const AudioTrack& a) {
  Bytes e;
  uint_element(e, {0xD7}, 2);
  uint_element(e, {0x73, 0xC5}, 2);
  uint_element(e, {0x83}, 2);
  uint_element(e, {0x9C}, 0);
  text_element(e, {0x86}, "A_OPUS");
  element(e, {0x63, 0xA2}, a.opus_head);
  Bytes aud;
  element(aud, {0xB5}, {0x40, 0xE7, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00});
  uint_element(aud, {0x9F}, a.channels);
  element(e, {0xE1}, aud);
  Bytes out;
  element(out, {0xAE}, e);
  return out;
}

}  // namespace

Bytes ebml_size(std::uint64_t value) {
  // Each byte adds 7 bits of value. The pattern with all value bits set is reserved for an unknown
  // size, hence the 2: 126 fits in one byte, while 127 takes two (40 7F).
  int n = 1;
  while (n < 8 && value > (std::uint64_t{1} << (7 * n)) - 2) ++n;
  Bytes b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(n - 1 - i)] = static_cast<std::uint8_t>(value >> (8 * i));
  // The position of the first set bit tells a reader the length: 500 is 01 F4 before this line and
  // 41 F4 after it.
  b[0] |= static_cast<std::uint8_t>(0x80 >> (n - 1));
  return b;
}

WebmWriter::WebmWriter(WebmWriter&& o) noexcept
    : cluster_(std::move(o.cluster_)),
      last_video_pts_(o.last_video_pts_),
      last_audio_pts_(o.last_audio_pts_),
      fd_(std::exchange(o.fd_, -1)),
      segment_size_offset_(o.segment_size_offset_),
      duration_offset_(o.duration_offset_),
      has_audio_(o.has_audio_) {}

WebmWriter& WebmWriter::operator=(WebmWriter&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    cluster_ = std::move(o.cluster_);
    last_video_pts_ = o.last_video_pts_;
    last_audio_pts_ = o.last_audio_pts_;
    fd_ = std::exchange(o.fd_, -1);
    segment_size_offset_ = o.segment_size_offset_;
    duration_offset_ = o.duration_offset_;
    has_audio_ = o.has_audio_;
  }
  return *this;
}

WebmWriter::~WebmWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Result<WebmWriter> WebmWriter::open(const std::filesystem::path& path, const VideoTrack& video,
                                    const std::optional<AudioTrack>& audio, CreateMode mode) {
  const int flags = mode == CreateMode::Exclusive ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC
                    : mode == CreateMode::Reserved ? O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC
                                                   : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  const mode_t perm = mode == CreateMode::Exclusive ? 0600 : 0644;
  WebmWriter w;
  w.fd_ = ::open(path.c_str(), flags, perm);
  if (w.fd_ < 0) return fail(MediaError::Io{path, last_error()});
  w.has_audio_ = audio.has_value();
  auto io = [&](std::error_code ec) { return fail(MediaError::Io{path, ec}); };

  const Bytes header = {0x1A, 0x45, 0xDF, 0xA3, 0xA3, 0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01, 0x42,
                        0xF2, 0x81, 0x04, 0x42, 0xF3, 0x81, 0x08, 0x42, 0x82, 0x88, 'm',  'a',  't',  'r',
                        'o',  's',  'k',  'a',  0x42, 0x87, 0x81, 0x04, 0x42, 0x85, 0x81, 0x02};
  if (auto e = write_all(w.fd_, header)) return io(*e);
  if (auto e = write_all(w.fd_, Bytes{0x18, 0x53, 0x80, 0x67})) return io(*e);
  auto pos = seek(w.fd_, 0, SEEK_CUR);
  if (!pos) return io(pos.error());
  // In a regular file this is 44, the 40 header bytes and 4 id bytes, the same as
  // segment_size_offset.
  w.segment_size_offset_ = *pos;
  // A leading 0x01 marks an eight-byte size, so finish can fill in up to 56 bits without moving
  // what follows.
  if (auto e = write_all(w.fd_, Bytes{0x01, 0, 0, 0, 0, 0, 0, 0})) return io(*e);
  auto data_start = seek(w.fd_, 0, SEEK_CUR);
  if (!data_start) return io(data_start.error());

  Bytes info_body = {0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40};
  text_element(info_body, {0x4D, 0x80}, muxing_app);
  text_element(info_body, {0x57, 0x41}, writing_app);
  append(info_body, {0x44, 0x89, 0x88, 0, 0, 0, 0, 0, 0, 0, 0});
  Bytes head;
  element(head, {0x15, 0x49, 0xA9, 0x66}, info_body);
  // Counts back over the eight zero bytes of the duration, which must therefore stay last in
  // info_body. Once the tracks are appended, the size of head would lead to the wrong place.
  w.duration_offset_ = *data_start + head.size() - 8;
  Bytes tracks = video_entry(video);
  if (audio) append(tracks, audio_entry(*audio));
  element(head, {0x16, 0x54, 0xAE, 0x6B}, tracks);
  if (auto e = write_all(w.fd_, head)) return io(*e);
  return w;
}

Result<WebmWriter> WebmWriter::create(const std::filesystem::path& path, VideoTrack video,
                                      const video::Av1Encoder& encoder,
                                      const transcode::audio::OpusPacketSource* transcoder, CreateMode mode) {
  video.codec_private = encoder.codec_private();
  std::optional<AudioTrack> audio;
  if (transcoder) audio = AudioTrack{transcoder->opus_head(), transcoder->output_channels()};
  return open(path, video, audio, mode);
}

Result<WebmWriter*> WebmWriter::open_lazily(std::optional<WebmWriter>& slot, const std::filesystem::path& path,
                                            VideoTrack video, const transcode::audio::OpusPacketSource* transcoder,
                                            const video::Av1Encoder& encoder, CreateMode mode) {
  // Once the slot is filled, the other arguments are ignored. A failed create leaves it empty, so
  // the next call tries again.
  if (!slot) {
    auto w = create(path, std::move(video), encoder, transcoder, mode);
    if (!w) return std::unexpected(std::move(w.error()));
    slot.emplace(std::move(*w));
  }
  return &*slot;
}

Result<void> WebmWriter::write_block(std::uint8_t track, const EncodedPacket& packet, bool keyframe) {
  if (packet.data.size() > max_block_bytes) {
    return fail(MediaError::DecodedTooLarge{packet.data.size(), max_block_bytes});
  }
  std::uint64_t rel_ms = 0;
  bool new_cluster = true;
  // write_audio_packet passes keyframe as false, so its packets start a cluster only when none is
  // open or the span is used up.
  if (cluster_ && (!keyframe || cluster_->body.empty())) {
    if (packet.pts < cluster_->start) {
      // A block from before the cluster's start gets time 0: one at 990 ms in a cluster from 1000
      // ms is placed at 1000.
      new_cluster = false;
    } else {
      const Duration diff = sub(packet.pts, cluster_->start);
      if (diff < cluster_span) {
        new_cluster = false;
        rel_ms = diff.as_millis();
      }
    }
  }
  if (new_cluster) {
    if (cluster_) {
      if (auto r = flush_cluster(); !r) return r;
    }
    cluster_ = Cluster{packet.pts, {}};
  }
  Bytes& body = cluster_->body;
  body.push_back(0xA3);
  // The 4 counts the track byte, two time bytes and the flags byte.
  append(body, ebml_size(4 + packet.data.size()));
  body.push_back(static_cast<std::uint8_t>(0x80 | track));
  // Big-endian and relative to the cluster: a block at 2040 ms in a cluster from 2000 ms stores 00
  // 28.
  body.push_back(static_cast<std::uint8_t>(rel_ms >> 8));
  body.push_back(static_cast<std::uint8_t>(rel_ms));
  body.push_back(keyframe ? 0x80 : 0x00);
  append(body, packet.data);
  return {};
}

Result<void> WebmWriter::flush_cluster() {
  // Needs an open cluster, which callers check. It is taken out before the write, so a failure
  // can't lead to the same blocks being written again.
  Cluster c = std::move(*cluster_);
  cluster_.reset();
  Bytes inner;
  uint_element(inner, {0xE7}, c.start.as_millis());
  append(inner, c.body);
  Bytes out;
  element(out, {0x1F, 0x43, 0xB6, 0x75}, inner);
  if (auto e = write_all(fd_, out)) return fail(MediaError::Demux{"cluster write failed: " + e->message()});
  return {};
}

Result<void> WebmWriter::write_video(AudioFeed* feed, const EncodedPacket& packet) {
  // Audio up to and including the frame's time goes first. For a frame at 40 ms and packets at 20,
  // 40 and 60 ms, two are written and the third waits in pending, where a later call takes it
  // ahead of new packets.
  if (feed) {
    for (;;) {
      std::optional<EncodedPacket> a = std::move(feed->pending);
      feed->pending.reset();
      if (!a) {
        auto next = feed->transcoder.next_packet();
        if (!next) return std::unexpected(std::move(next.error()));
        // The source is asked again at the next frame, so it must keep answering with nothing once
        // it has run out.
        if (!*next) break;
        a = std::move(**next);
      }
      if (a->pts > packet.pts) {
        feed->pending = std::move(a);
        break;
      }
      ++feed->audio_written;
      if (auto r = write_audio_packet(*a); !r) return r;
    }
    feed->last_video_pts = packet.pts;
  }
  return write_video_packet(packet);
}

Result<void> WebmWriter::write_video_packet(const EncodedPacket& packet) {
  // Equal times pass. The two tracks are checked apart, so audio may be older than the last frame.
  if (packet.pts < last_video_pts_) {
    return fail(MediaError::Demux{"non-monotonic video pts: " + debug_duration(packet.pts) + " after " +
                                  debug_duration(last_video_pts_)});
  }
  last_video_pts_ = packet.pts;
  return write_block(1, packet, packet.keyframe);
}

Result<void> WebmWriter::write_audio_packet(const EncodedPacket& packet) {
  if (!has_audio_) return fail(MediaError::Demux{"no audio track configured"});
  if (packet.pts < last_audio_pts_) {
    return fail(MediaError::Demux{"non-monotonic audio pts: " + debug_duration(packet.pts) + " after " +
                                  debug_duration(last_audio_pts_)});
  }
  last_audio_pts_ = packet.pts;
  return write_block(2, packet, false);
}

Result<void> WebmWriter::finish() && {
  // Closes the file on the error returns and sets fd_ to -1, so the destructor doesn't close the
  // number again.
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
  } closer{fd_};
  if (cluster_) {
    if (auto r = flush_cluster(); !r) return r;
  }
  auto finalize = [](std::error_code ec) { return fail(MediaError::Demux{"finalize failed: " + ec.message()}); };
  auto end = seek(fd_, 0, SEEK_CUR);
  if (!end) return finalize(end.error());
  // Counts what follows the size field: an end at 1000 and an offset of 44 give 948.
  const std::uint64_t size = *end - segment_size_offset_ - 8;
  Bytes sz(8);
  sz[0] = 0x01;
  for (int i = 0; i < 7; ++i) sz[static_cast<std::size_t>(7 - i)] = static_cast<std::uint8_t>(size >> (8 * i));
  if (auto p = seek(fd_, static_cast<off_t>(segment_size_offset_), SEEK_SET); !p) return finalize(p.error());
  if (auto e = write_all(fd_, sz)) return finalize(*e);
  // The time of the latest packet on either track; that packet's own length isn't added.
  const double ms = std::max(last_video_pts_, last_audio_pts_).as_secs_f64() * 1000.0;
  const auto bits = std::bit_cast<std::uint64_t>(ms);
  Bytes dur(8);
  for (int i = 0; i < 8; ++i) dur[static_cast<std::size_t>(7 - i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  if (auto p = seek(fd_, static_cast<off_t>(duration_offset_), SEEK_SET); !p) return finalize(p.error());
  if (auto e = write_all(fd_, dur)) return finalize(*e);
  // Taken from the Closer so that the result of close can be checked: some write errors show up
  // only there.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return finalize(last_error());
  return {};
}

}  // namespace media::webm
