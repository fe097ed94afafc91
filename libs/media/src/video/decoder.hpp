#pragma once
// The decoder as the decode thread sees it, and the factory that opens the AV1 one.
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "media/error.hpp"
#include "media/video/frame.hpp"
#include "media/video/track.hpp"

namespace media::video {

class VideoDecoder {
public:
  virtual ~VideoDecoder() = default;
  // Whether the container's codec configuration should be fed as a first packet.
  virtual bool accepts_codec_config() const = 0;
  // Decodes one packet; the frames that became ready, in output order.
  virtual Result<std::vector<VideoFrame>> send_packet(std::span<const std::uint8_t> bytes, Duration pts) = 0;
  // Every frame still held inside, at the end of the stream.
  virtual Result<std::vector<VideoFrame>> drain() = 0;
  // Discards everything pending, after a seek or a rewind.
  virtual void flush() = 0;
};

struct OpenedDecoder {
  std::unique_ptr<VideoDecoder> decoder;
  const char* backend_name = "";  // static text
};

// Opens the multi-threaded AV1 decoder; the arguments are not needed by it.
Result<OpenedDecoder> open_decoder(const VideoTrackInfo& info, std::optional<std::span<const std::uint8_t>> codec_config);

}  // namespace media::video
