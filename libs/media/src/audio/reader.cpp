/*
 * Feeds an audio container to libavformat through callbacks over a byte source and hands out its
 * packets as plain copies. Opening loads the library, wires the source into a custom I/O context
 * and probes it against a fixed list of formats. Packets are then pulled one at a time; a seek
 * reads ahead to learn where it landed and queues what it read, and that queue is served before
 * new reads. Source failures are remembered as text beside the callbacks, because the library
 * passes back only a number, and are joined with the status code when an error is built.
 */
#include "media/audio/reader.hpp"

#include "media/audio/libav.hpp"

#include <cerrno>
#include <cstring>

#include "base/numeric.hpp"

namespace media::audio {

namespace {

const libav::Api& av() { return libav::api(); }

// Size in bytes of the buffer between the source and the library; the allocation and the I/O
// context must agree on it.
constexpr int kReadAhead = 65536;
// Containers the player accepts; everything else the library knows is refused.
constexpr const char* kFormats = "matroska,webm,mov,mp4,m4a,ogg,wav,flac,aac,mp3";

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av().av_strerror(code, buf, sizeof buf);
  return buf;
}

}  // namespace

std::string LibraryError::text() const {
  switch (kind) {
    case Kind::Io: return detail;
    case Kind::Malformed: return "malformed stream: " + detail;
    case Kind::Seek: return "seek error: " + detail;
    case Kind::Unsupported: return "unsupported feature: " + detail;
    case Kind::Limit: return "limit reached: " + detail;
    case Kind::ResetRequired: return "decoder needs to be reset";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return detail;
}

LibraryError LibraryError::from_code(int code, const std::string& io_text) {
  // The source's own text wins over the code, which for a failed read is just a general I/O
  // status.
  if (!io_text.empty()) return {Kind::Io, io_text};
  switch (code) {
    case AVERROR_INVALIDDATA: return {Kind::Malformed, "invalid data"};
    case AVERROR_PATCHWELCOME:
    case AVERROR(ENOSYS):
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR(EINVAL):  // also what a container outside the accepted list gives
      return {Kind::Unsupported, av_text(code)};
    case AVERROR(ENOMEM): return {Kind::Limit, "out of memory"};
    default: return {Kind::Io, av_text(code)};
  }
}

// State behind the library's I/O callbacks. The library keeps a raw pointer to it, so it lives on
// the heap at a fixed address and must outlive the I/O context. `position` is tracked here to
// resolve relative seeks.
struct ContainerReader::Io {
  std::unique_ptr<ByteSource> source;
  std::uint64_t position = 0;
  std::string last_error;  // text of the source's last failure

  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* io = static_cast<Io*>(opaque);
    auto n = io->source->read(std::span(buf, static_cast<std::size_t>(size)));
    if (!n) {
      io->last_error = n.error().text();
      return AVERROR(EIO);
    }
    // A read callback must signal the end with this code; the library does not accept a count of
    // zero as the end.
    if (*n == 0) return AVERROR_EOF;
    io->position += *n;
    return static_cast<int>(*n);
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<Io*>(opaque);
    // A size query, not a move: it answers with the length and leaves the position alone.
    if (whence & AVSEEK_SIZE) {
      const auto len = io->source->length();
      return len && *len <= INT64_MAX ? static_cast<std::int64_t>(*len) : AVERROR(ENOSYS);
    }
    // The force flag may be combined with the origin, so it is cleared before the comparisons
    // below.
    whence &= ~AVSEEK_FORCE;
    std::int64_t base = 0;
    if (whence == SEEK_CUR) {
      base = static_cast<std::int64_t>(io->position);
    } else if (whence == SEEK_END) {
      const auto len = io->source->length();
      if (!len || *len > INT64_MAX) return AVERROR(ENOSYS);
      base = static_cast<std::int64_t>(*len);
    } else if (whence != SEEK_SET) {
      return AVERROR(EINVAL);
    }
    std::int64_t target = 0;
    // Refuses targets that overflow or fall before the start: at position 100, an offset of -150
    // from the current place gives -50 and is rejected before the source is touched.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return AVERROR(EINVAL);
    auto r = io->source->seek(static_cast<std::uint64_t>(target));
    if (!r) {
      io->last_error = r.error().text();
      return AVERROR(EIO);
    }
    // Updated only once the source has moved, so a failed seek leaves the old position in force.
    io->position = static_cast<std::uint64_t>(target);
    return target;
  }
};

// The format context is closed before the I/O context it reads through. The buffer is freed
// through `avio_->buffer` because the library may have replaced the one first allocated. `io_` is
// a member and so is destroyed after this body, which keeps the callbacks' state valid during the
// close.
ContainerReader::~ContainerReader() {
  for (AVPacket* p : peeked_) av().av_packet_free(&p);
  av().av_packet_free(&pkt_);
  av().avformat_close_input(&ctx_);
  if (avio_) {
    av().av_freep(&avio_->buffer);
    av().avio_context_free(&avio_);
  }
}

LibraryError ContainerReader::error(int code) const {
  std::string io_text;
  // Taking the text also clears it, so one source failure is not reported again for a later error.
  // Invalid data is a verdict on the content and keeps its own meaning.
  if (io_ && code != AVERROR_INVALIDDATA) io_text = std::exchange(io_->last_error, {});
  return LibraryError::from_code(code, io_text);
}

LibResult<std::unique_ptr<ContainerReader>> ContainerReader::open(std::unique_ptr<ByteSource> source,
                                                                  const std::optional<std::string>& hint) {
  // The libraries are loaded with the first container opened.
  if (std::string why; libav::load(&why) == nullptr) {
    return std::unexpected(LibraryError{LibraryError::Kind::Unsupported, "audio libraries unavailable (" + why + ")"});
  }
  av().av_log_set_level(AV_LOG_QUIET);
  std::unique_ptr<ContainerReader> r(new ContainerReader());
  r->io_ = std::make_unique<Io>();
  r->io_->source = std::move(source);
  auto* buffer = static_cast<std::uint8_t*>(av().av_malloc(kReadAhead));
  if (!buffer) return std::unexpected(LibraryError{LibraryError::Kind::Limit, "out of memory"});
  r->avio_ = av().avio_alloc_context(buffer, kReadAhead, 0, r->io_.get(), &Io::read, nullptr, &Io::seek);
  if (!r->avio_) {
    // The context takes over the buffer only when its creation succeeds, so here it must still be
    // freed by hand.
    av().av_free(buffer);
    return std::unexpected(LibraryError{LibraryError::Kind::Limit, "out of memory"});
  }
  r->avio_->seekable = AVIO_SEEKABLE_NORMAL;
  r->ctx_ = av().avformat_alloc_context();
  r->pkt_ = av().av_packet_alloc();
  if (!r->ctx_ || !r->pkt_) return std::unexpected(LibraryError{LibraryError::Kind::Limit, "out of memory"});
  r->ctx_->pb = r->avio_;
  // Marks the I/O context as the caller's, so closing the format context leaves it for the
  // destructor to free.
  r->ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* opts = nullptr;
  av().av_dict_set(&opts, "format_whitelist", kFormats, 0);
  // Only the file name's extension feeds the probe; the source is never opened by name.
  const std::string name = hint ? "stream." + *hint : "stream";
  const int rc = av().avformat_open_input(&r->ctx_, name.c_str(), nullptr, &opts);
  // The library leaves unused options in the dictionary, so it is freed on success and failure
  // alike.
  av().av_dict_free(&opts);
  if (rc < 0) {
    // avformat_open_input frees the context on failure.
    r->ctx_ = nullptr;
    if (rc == AVERROR_INVALIDDATA || rc == AVERROR(EINVAL)) {
      return std::unexpected(LibraryError{LibraryError::Kind::Unsupported, "no suitable container reader found"});
    }
    return std::unexpected(r->error(rc));
  }
  return r;
}

std::string ContainerReader::format_name() const {
  return ctx_ && ctx_->iformat && ctx_->iformat->name ? ctx_->iformat->name : "";
}

LibResult<bool> ContainerReader::read_raw(AVPacket* pkt) {
  const int rc = av().av_read_frame(ctx_, pkt);
  if (rc == AVERROR_EOF) {
    // The library can report a failed read as a plain end of file. A stored failure text tells the
    // two apart, so a broken source is not taken for a finished track.
    if (io_ && !io_->last_error.empty()) return std::unexpected(error(AVERROR(EIO)));
    return false;
  }
  if (rc < 0) return std::unexpected(error(rc));
  return true;
}

void ContainerReader::fill(const AVPacket* pkt, Packet& out) const {
  out.data.assign(pkt->data, pkt->data + pkt->size);
  out.track_id = static_cast<std::uint32_t>(pkt->stream_index);
  // Presentation time first, then decoding time, then 0 when the packet carries neither.
  out.ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts != AV_NOPTS_VALUE ? pkt->dts : 0;
  out.dur = pkt->duration > 0 ? static_cast<std::uint64_t>(pkt->duration) : 0;
  out.trim_start = 0;
  out.trim_end = 0;
  std::size_t size = 0;
  // The first eight bytes hold two little-endian 32-bit sample counts, start then end: bytes 64,
  // 1, 0, 0 give 64 + 256 = 320. The top byte is widened to unsigned before its shift, so a value
  // of 128 or more does not overflow a signed int.
  if (const std::uint8_t* side = av().av_packet_get_side_data(pkt, AV_PKT_DATA_SKIP_SAMPLES, &size); side && size >= 8) {
    out.trim_start = static_cast<std::uint32_t>(side[0] | side[1] << 8 | side[2] << 16 | std::uint32_t{side[3]} << 24);
    out.trim_end = static_cast<std::uint32_t>(side[4] | side[5] << 8 | side[6] << 16 | std::uint32_t{side[7]} << 24);
  }
}

LibResult<bool> ContainerReader::next_packet(Packet& out) {
  // Packets read ahead by `seek` come before anything still in the container, so they must go out
  // first to keep the order.
  if (!peeked_.empty()) {
    AVPacket* p = peeked_.front();
    peeked_.pop_front();
    fill(p, out);
    av().av_packet_free(&p);
    return true;
  }
  auto got = read_raw(pkt_);
  if (!got || !*got) return got;
  fill(pkt_, out);
  // The payload was copied by `fill`, so the reference is dropped and the packet can be reused for
  // the next read.
  av().av_packet_unref(pkt_);
  return true;
}

LibResult<std::optional<std::int64_t>> ContainerReader::seek(std::uint32_t track, Duration t) {
  if (track >= ctx_->nb_streams) return std::unexpected(LibraryError{LibraryError::Kind::Seek, "no such track"});
  const AVRational tb = ctx_->streams[track]->time_base;
  if (tb.num <= 0 || tb.den <= 0) return std::unexpected(LibraryError{LibraryError::Kind::Seek, "track has no time base"});
  // Seconds become ticks of the track's time base: 2 s at 1/48000 is 96000. A positive start time
  // is added next, so a track starting at tick 312 is asked for 96312.
  const double ticks = t.as_secs_f64() * static_cast<double>(tb.den) / static_cast<double>(tb.num);
  std::int64_t ts = base::saturate_cast<std::int64_t>(ticks);
  if (const AVStream* st = ctx_->streams[track]; st->start_time != AV_NOPTS_VALUE && st->start_time > 0) {
    ts = base::saturate_cast<std::int64_t>(ticks + static_cast<double>(st->start_time));
  }
  // The backward flag asks for a point at or before the target, so the caller may have to drop
  // samples up to the exact time.
  const int rc = av().av_seek_frame(ctx_, static_cast<int>(track), ts, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) return std::unexpected(LibraryError{LibraryError::Kind::Seek, av_text(rc)});
  // Packets queued by an earlier seek belong to the old place. They are discarded only after the
  // seek succeeds, so a refused seek leaves the queue intact.
  for (AVPacket* p : peeked_) av().av_packet_free(&p);
  peeked_.clear();
  // The landed time is that of the next packet of the track; read ahead to it and keep what was read.
  for (int i = 0; i < 64; ++i) {
    AVPacket* p = av().av_packet_alloc();
    if (!p) break;
    auto got = read_raw(p);
    if (!got || !*got) {
      av().av_packet_free(&p);
      break;
    }
    peeked_.push_back(p);
    if (static_cast<std::uint32_t>(p->stream_index) == track) {
      const std::int64_t at = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
      if (at == AV_NOPTS_VALUE) return std::optional<std::int64_t>{};
      const AVStream* st = ctx_->streams[track];
      // Takes the start time off again, mirroring the request: a packet at 96312 in a track
      // starting at 312 is reported as 96000.
      return std::optional<std::int64_t>{st->start_time != AV_NOPTS_VALUE && st->start_time > 0 ? at - st->start_time
                                                                                                 : at};
    }
  }
  return std::optional<std::int64_t>{};
}

}  // namespace media::audio
