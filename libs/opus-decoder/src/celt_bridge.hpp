#pragma once
// The frame loop's view of the CELT layer: creation, reset, the per-frame
// band settings and the three decoding calls.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "opus-decoder/celt/decoder.hpp"
#include "opus-decoder/error.hpp"
#include "opus-decoder/range_decoder.hpp"

namespace opus_decoder {

class CeltBridge {
public:
  static constexpr std::size_t kBandCount = 21;
  // Whether CELT frames can be decoded in this build.
  static constexpr bool kAvailable = true;

  CeltBridge(std::uint32_t sample_rate, std::uint8_t channels);

  void reset();
  void set_start_band(std::size_t band);
  void set_end_band_override(std::optional<std::size_t> band);
  void clear_loss_count();
  [[nodiscard]] std::uint32_t final_range() const;

  DecodeResult<std::size_t> decode_frame(RangeDecoder& rd, std::size_t frame_size, std::uint32_t config,
                                         std::uint32_t coded_channels, std::span<float> out, bool accumulate);
  DecodeResult<std::size_t> decode_redundant_frame(std::span<const std::uint8_t> bytes, std::size_t frame_size,
                                                   std::uint32_t config, std::uint32_t coded_channels,
                                                   std::span<float> out);
  // n samples per channel of concealment, interleaved floats in 16-bit scale.
  std::vector<float> conceal_frame(std::size_t n, std::uint8_t channels);

  [[nodiscard]] const celt::CeltDecoder& state() const noexcept { return state_; }

private:
  celt::CeltDecoder state_;
};

}  // namespace opus_decoder
