#pragma once
// The container reader of the audio decoding library (libavformat), limited
// to the containers the player supports, and the library's error kinds.
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "media/audio/duration.hpp"
#include "media/audio/packet.hpp"
#include "media/video/byte_source.hpp"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace media::audio {

using video::ByteSource;
using video::MemorySource;

struct LibraryError {
  enum class Kind { Io, Malformed, Seek, Unsupported, Limit, ResetRequired };
  Kind kind = Kind::Io;
  std::string detail;

  // "malformed stream: ...", "seek error: ...", ...; an I/O error is its own text.
  [[nodiscard]] std::string text() const;
  // Maps a library status code; `io_text` is the byte source's own failure, when it had one.
  static LibraryError from_code(int code, const std::string& io_text = {});
};

template <class T>
using LibResult = std::expected<T, LibraryError>;

class ContainerReader {
public:
  ~ContainerReader();
  ContainerReader(const ContainerReader&) = delete;
  ContainerReader& operator=(const ContainerReader&) = delete;

  // Probes the source, with an optional file extension as a hint.
  static LibResult<std::unique_ptr<ContainerReader>> open(std::unique_ptr<ByteSource> source,
                                                          const std::optional<std::string>& hint);

  // The next packet of any track, into `out` (its buffer is reused); false at the end.
  LibResult<bool> next_packet(Packet& out);
  // Coarse seek of `track` to time t; returns the timestamp (in the track's
  // time base) of the first packet of that track that will be read, when known.
  LibResult<std::optional<std::int64_t>> seek(std::uint32_t track, Duration t);

  [[nodiscard]] AVFormatContext* context() const noexcept { return ctx_; }
  // Name of the probed container ("matroska,webm", "ogg", ...).
  [[nodiscard]] std::string format_name() const;

private:
  struct Io;
  ContainerReader() = default;
  LibResult<bool> read_raw(AVPacket* pkt);
  void fill(const AVPacket* pkt, Packet& out) const;
  LibraryError error(int code) const;

  std::unique_ptr<Io> io_;
  AVIOContext* avio_ = nullptr;
  AVFormatContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  std::deque<AVPacket*> peeked_;
};

}  // namespace media::audio
