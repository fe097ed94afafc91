#pragma once
// The Opus path of the audio decoder: the OpusHead identification header, and
// packets decoded by the project's own multistream decoder at 48 kHz with the
// header's pre-skip and output gain and the container's trims applied.
#include <cstdint>
#include <span>
#include <vector>

#include "media/audio/packet.hpp"
#include "media/error.hpp"
#include "opus-decoder/multistream.hpp"

namespace media::audio::opus {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::size_t kMaxFrames = 5760;  // 120 ms at 48 kHz, the longest packet
inline constexpr std::uint64_t kSeekPreRoll = 3840;  // 80 ms dropped after a reset

class OpusStream {
public:
  // Decodes one packet into `chunk` (cleared first). A packet the decoder rejects
  // as invalid leaves the chunk empty without an error.
  media::Result<void> decode_packet(std::span<const std::uint8_t> packet, std::uint64_t trim_start,
                                    std::uint64_t trim_end, std::vector<float>& chunk);
  media::Result<void> decode_packet(const Packet& packet, std::vector<float>& chunk) {
    return decode_packet(packet.data, packet.trim_start, packet.trim_end, chunk);
  }
  // Ready for decoding after a seek: decoder state cleared, 80 ms to drop while
  // the decoder settles; at the stream's start only the header's pre-skip.
  void reset(bool at_start = false);

  [[nodiscard]] std::uint16_t channels() const noexcept { return channels_; }
  [[nodiscard]] std::uint64_t pre_skip() const noexcept { return pre_skip_; }
  [[nodiscard]] float gain() const noexcept { return gain_; }
  [[nodiscard]] TimeBase time_base() const noexcept { return time_base_; }
  [[nodiscard]] const opus_decoder::MultistreamDecoder& decoder() const noexcept { return decoder_; }

private:
  friend media::Result<OpusStream> parse_opus_head(std::span<const std::uint8_t>, std::uint32_t, std::uint32_t);
  explicit OpusStream(opus_decoder::MultistreamDecoder d) : decoder_(std::move(d)) {}

  std::uint64_t trim_samples(std::uint64_t trim) const noexcept;

  opus_decoder::MultistreamDecoder decoder_;
  std::vector<float> scratch_;
  std::uint64_t pre_skip_ = 0;
  std::uint64_t header_pre_skip_ = 0;
  TimeBase time_base_;
  float gain_ = 1.0f;
  std::uint16_t channels_ = 0;
};

media::Result<OpusStream> parse_opus_head(std::span<const std::uint8_t> head, std::uint32_t tb_num,
                                          std::uint32_t tb_den);

}  // namespace media::audio::opus

namespace media::audio {

// Clamped to [-1, 1], scaled by 32767 and truncated toward zero.
std::vector<std::int16_t> to_i16_samples(std::span<const float> samples);
// Appends each sample times `factor`.
void extend_scaled(std::vector<float>& out, std::span<const float> samples, float factor);

}  // namespace media::audio
