#pragma once
// In-process AV1 encoding of RGBA8 frames of one fixed size.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "media/error.hpp"
#include "media/transcode/packet.hpp"

namespace media::video {

// Short name of the encoder library, used in error texts and labels.
inline constexpr std::string_view av1_encoder_library = "rav1e";
inline constexpr std::uint32_t max_encode_dimension = 8192;

struct Av1EncoderConfig {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::uint8_t quantizer = 100;
  std::uint8_t speed = 6;
  // Frame rate the timestamps follow when it differs from the whole-number
  // rate the encoder is configured with (a probed 29.97 encodes at 30 but
  // keeps real time). Absent: timestamps follow `fps`.
  std::optional<double> pts_rate;
};

class Av1Encoder {
public:
  virtual ~Av1Encoder() = default;
  // Packets that became ready after this frame.
  virtual Result<std::vector<EncodedPacket>> encode_rgba(std::span<const std::uint8_t> rgba) = 0;
  // Signals the end of input on the first call; returns the remaining packets.
  virtual Result<std::vector<EncodedPacket>> flush() = 0;
  // The AV1 codec configuration record a container stores as codec private.
  virtual std::vector<std::uint8_t> codec_private() const = 0;

  static Result<std::unique_ptr<Av1Encoder>> create(const Av1EncoderConfig& config);
};

// Presentation time of input frame `n` at `fps` whole frames per second.
Duration av1_frame_pts(std::uint64_t n, std::uint32_t fps) noexcept;
// Presentation time of frame `n` at a fractional rate, to the nearest nanosecond.
Duration frame_pts_at_rate(std::uint64_t n, double rate) noexcept;

}  // namespace media::video
