#pragma once
// One probed audio track: the container reader, the track's parameters and
// the codec that turns its packets into interleaved f32 samples. Opus goes to
// the project's own decoder; the other codecs to the audio decoding library.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "media/audio/convert.hpp"
#include "media/audio/duration.hpp"
#include "media/audio/opus.hpp"
#include "media/audio/packet.hpp"
#include "media/audio/reader.hpp"
#include "media/error.hpp"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace media::audio {

// A decoder of the audio decoding library for one track.
class LibraryCodec {
public:
  ~LibraryCodec();
  LibraryCodec(LibraryCodec&& o) noexcept;
  LibraryCodec& operator=(LibraryCodec&& o) noexcept;

  static LibResult<LibraryCodec> create(const ContainerReader& reader, std::uint32_t track);
  // Decodes one packet, appending interleaved f32 samples to `chunk`.
  // Frames whose rate or channel count differ from the track's stated ones
  // come out converted to them.
  LibResult<void> decode(const Packet& packet, std::vector<float>& chunk);
  void reset();

private:
  LibraryCodec() = default;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  std::optional<FormatConverter> convert_;
};

using Codec = std::variant<opus::OpusStream, LibraryCodec>;

struct AudioDecoder {
  Codec codec;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<Duration> duration;
  std::unique_ptr<ContainerReader> reader;
  TimeBase time_base;
  std::uint32_t track_id = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  // Decodes one packet of the track into `chunk` (cleared first). A packet the
  // library rejects as malformed gives an empty chunk and no error.
  media::Result<void> next_chunk(const Packet& packet, std::vector<float>& chunk);
};

media::Result<AudioDecoder> open_file(const std::filesystem::path& path);
media::Result<AudioDecoder> open_reader(std::unique_ptr<ByteSource> source, std::optional<std::string> hint);

MediaError audio_decode_error(const LibraryError& e);

// Decodes one packet with either codec into `chunk` (cleared first), whole frames of `channels` samples.
media::Result<void> decode_chunk(Codec& codec, std::uint16_t channels, const Packet& packet, std::vector<float>& chunk);

// Resets the codec for decoding after a seek (`at_start`: to the stream's first
// packet); true for the own Opus stream, which then drops its first 80 ms
// unless at the start.
bool reset_codec(Codec& codec, bool at_start = false);

}  // namespace media::audio
