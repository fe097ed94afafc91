#pragma once
// Single-stream Opus decoder: one packet (or none, to conceal a lost one) at
// a time into interleaved 16-bit or float samples at the output rate.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "opus-decoder/celt_bridge.hpp"
#include "opus-decoder/error.hpp"
#include "opus-decoder/packet.hpp"
#include "opus-decoder/silk/decoder.hpp"

namespace opus_decoder {

class Decoder {
public:
  // sample_rate: 8000, 12000, 16000, 24000 or 48000 (others give
  // InvalidArgument "sample_rate"); channels: 1 or 2.
  static Result<Decoder> create(std::uint32_t sample_rate, std::size_t channels);

  // Samples per channel written. An empty packet or the FEC flag conceals.
  Result<std::size_t> decode_float(std::span<const std::uint8_t> packet, std::span<float> out, bool fec);
  Result<std::size_t> decode(std::span<const std::uint8_t> packet, std::span<std::int16_t> out, bool fec);
  // The same for a packet parsed already (a stream of a multistream packet).
  Result<std::size_t> decode_float(const ParsedPacket& packet, std::span<float> out, bool fec);
  Result<std::size_t> decode(const ParsedPacket& packet, std::span<std::int16_t> out, bool fec);
  void reset();

  // The frame loop: `packet` null conceals.
  DecodeResult<std::size_t> decode_frame(const ParsedPacket* packet, std::span<std::int16_t> out);

  [[nodiscard]] std::size_t last_packet_duration() const noexcept { return last_packet_duration_; }
  [[nodiscard]] std::uint32_t loss_count() const noexcept { return loss_count_; }
  [[nodiscard]] std::uint8_t prev_mode() const noexcept { return prev_mode_; }
  [[nodiscard]] bool prev_redundancy() const noexcept { return prev_redundancy_; }
  [[nodiscard]] std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  [[nodiscard]] std::uint8_t channels() const noexcept { return channels_; }
  // Range coder state after the last decoded frame (for checking against a peer decoder).
  [[nodiscard]] std::uint32_t final_range() const noexcept { return final_range_; }

private:
  Decoder(std::uint32_t sample_rate, std::uint8_t channels);
  Result<std::size_t> decode_float_impl(const ParsedPacket* packet, std::span<float> out);
  // Decodes or conceals one packet into pcm_; samples per channel.
  DecodeResult<std::size_t> decode_pcm(const ParsedPacket* packet);
  DecodeResult<void> conceal_span(std::size_t n, std::span<float> out);
  DecodeResult<void> conceal_piece(std::size_t n, std::span<float> out);
  DecodeResult<std::size_t> decode_one_frame(const ParsedPacket& p, std::size_t fi, std::span<float> dst);

  CeltBridge celt_;
  silk::SilkDecoder silk_;
  std::size_t last_packet_duration_ = 0;
  std::uint32_t sample_rate_;
  std::uint32_t loss_count_ = 0;
  bool prev_redundancy_ = false;
  std::uint8_t prev_mode_ = 255;
  std::uint8_t channels_;
  // The packet's samples in 16-bit scale before the one rounding and clip:
  // layers, redundancy frames and fades are summed in float, as the
  // reference decoder does. Grows to the largest packet and never shrinks.
  std::vector<float> pcm_;
  // Samples per channel of one frame of the last packet (losses are
  // concealed frame by frame).
  std::size_t last_frame_size_ = 0;
  std::uint32_t final_range_ = 0;
};

// Fades from in1 to in2 over `overlap` samples per channel with the squared
// CELT window; out may be in1 or in2.
void smooth_fade(std::span<const float> in1, std::span<const float> in2, std::span<float> out, std::size_t overlap,
                 std::size_t channels, std::span<const float> window, std::uint32_t rate);
// Copies `overlap` samples per channel of src over dst, then fades from src to dst over the next ones.
void crossfade_start(std::span<const float> src, std::span<float> dst, std::size_t overlap, std::size_t channels,
                     std::span<const float> window, std::uint32_t rate);

}  // namespace opus_decoder
