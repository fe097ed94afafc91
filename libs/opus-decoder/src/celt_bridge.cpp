#include "opus-decoder/celt_bridge.hpp"

#include <algorithm>

// Temporary: the CELT layer is not part of the build yet, so CELT and hybrid
// frames report that they cannot be decoded and CELT concealment is silence.

namespace opus_decoder {

CeltBridge::CeltBridge(std::uint32_t sample_rate, std::uint8_t channels)
    : sample_rate_(sample_rate), channels_(channels) {}

void CeltBridge::reset() {
  start_band_ = 0;
  end_band_override_.reset();
  loss_count_ = 0;
}

void CeltBridge::set_start_band(std::size_t band) { start_band_ = std::min(band, kBandCount - 1); }
void CeltBridge::set_end_band_override(std::optional<std::size_t> band) { end_band_override_ = band; }
void CeltBridge::clear_loss_count() { loss_count_ = 0; }
std::uint32_t CeltBridge::final_range() const { return 0; }

DecodeResult<std::size_t> CeltBridge::decode_frame(RangeDecoder&, std::size_t, std::uint32_t, std::uint32_t,
                                                   std::span<std::int16_t>, bool) {
  return decode_fail(NotImplemented{});
}

DecodeResult<std::size_t> CeltBridge::decode_redundant_frame(std::span<const std::uint8_t>, std::size_t,
                                                             std::uint32_t, std::uint32_t, std::span<std::int16_t>) {
  return decode_fail(NotImplemented{});
}

std::vector<float> CeltBridge::conceal_frame(std::size_t n, std::uint8_t channels) {
  if (loss_count_ < UINT32_MAX) ++loss_count_;
  return std::vector<float>(n * channels, 0.0f);
}

}  // namespace opus_decoder
