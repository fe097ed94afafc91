#pragma once
// Matroska writer for one AV1 video track and an optional Opus audio track.
// Blocks are grouped into clusters that start at every video key frame and
// span less than five seconds; each cluster is kept in memory and written
// with one call. The segment size and duration are patched at the end.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "media/error.hpp"
#include "media/transcode/packet.hpp"

namespace media::video {
class Av1Encoder;
}

namespace media::transcode::audio {

// What the writer pulls Opus packets from (the Opus transcoder).
class OpusPacketSource {
public:
  virtual ~OpusPacketSource() = default;
  virtual Result<std::optional<EncodedPacket>> next_packet() = 0;
  // The 19-byte OpusHead of the stream.
  [[nodiscard]] virtual std::vector<std::uint8_t> opus_head() const = 0;
  [[nodiscard]] virtual std::uint16_t output_channels() const = 0;
};

}  // namespace media::transcode::audio

namespace media::webm {

inline constexpr std::uint64_t max_block_bytes = 67108864;
inline constexpr std::uint64_t segment_size_offset = 44;

struct VideoTrack {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> codec_private;  // empty: no CodecPrivate element
};

struct AudioTrack {
  std::vector<std::uint8_t> opus_head;
  std::uint16_t channels = 2;
};

// The audio side of an interleaved write, owned by the caller.
struct AudioFeed {
  transcode::audio::OpusPacketSource& transcoder;
  std::optional<EncodedPacket> pending;
  video::Duration last_video_pts;
  std::uint64_t audio_written = 0;
};

enum class CreateMode {
  Truncate,   // create or truncate
  Exclusive,  // a new file only (O_EXCL, no symlink followed, mode 0600)
  Reserved,   // a file the caller created for it beforehand: truncated, never created, no symlink followed
};

class WebmWriter {
public:
  WebmWriter(WebmWriter&& o) noexcept;
  WebmWriter& operator=(WebmWriter&& o) noexcept;
  WebmWriter(const WebmWriter&) = delete;
  WebmWriter& operator=(const WebmWriter&) = delete;
  // Closes the file; without finish the placeholders stay.
  ~WebmWriter();

  // Takes the codec private bytes from the encoder and the audio description
  // from the transcoder when there is one.
  static Result<WebmWriter> create(const std::filesystem::path& path, VideoTrack video, const video::Av1Encoder& encoder,
                                   const transcode::audio::OpusPacketSource* transcoder,
                                   CreateMode mode = CreateMode::Truncate);
  // Writes the header for the given tracks.
  static Result<WebmWriter> open(const std::filesystem::path& path, const VideoTrack& video,
                                 const std::optional<AudioTrack>& audio, CreateMode mode = CreateMode::Truncate);
  // The writer in the slot, created there on first use.
  static Result<WebmWriter*> open_lazily(std::optional<WebmWriter>& slot, const std::filesystem::path& path,
                                         VideoTrack video, const transcode::audio::OpusPacketSource* transcoder,
                                         const video::Av1Encoder& encoder, CreateMode mode = CreateMode::Truncate);

  // Writes the audio packets due up to this frame, then the frame.
  Result<void> write_video(AudioFeed* feed, const EncodedPacket& packet);
  Result<void> write_video_packet(const EncodedPacket& packet);
  Result<void> write_audio_packet(const EncodedPacket& packet);
  // One SimpleBlock on track 1 or 2, no timestamp checks.
  Result<void> write_block(std::uint8_t track, const EncodedPacket& packet, bool keyframe);
  Result<void> finish() &&;

  [[nodiscard]] video::Duration last_video_pts() const noexcept { return last_video_pts_; }
  void set_last_video_pts(video::Duration d) noexcept { last_video_pts_ = d; }
  [[nodiscard]] std::uint64_t duration_offset() const noexcept { return duration_offset_; }
  [[nodiscard]] bool has_audio() const noexcept { return has_audio_; }

private:
  struct Cluster {
    video::Duration start;
    std::vector<std::uint8_t> body;
  };
  WebmWriter() = default;
  Result<void> flush_cluster();

  std::optional<Cluster> cluster_;
  video::Duration last_video_pts_;
  video::Duration last_audio_pts_;
  int fd_ = -1;
  std::uint64_t segment_size_offset_ = 0;
  std::uint64_t duration_offset_ = 0;
  bool has_audio_ = false;
};

// Shortest EBML size field for `value` (length marker included).
std::vector<std::uint8_t> ebml_size(std::uint64_t value);

}  // namespace media::webm
