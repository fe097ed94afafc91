/*
 * Forwards the frame loop's CELT calls to free functions in the celt namespace, all of which work
 * on the single state_ held here. Band settings are stored in that state first and apply to later
 * decoding calls, so the caller sets them before a call and restores them afterwards. Results and
 * errors pass through unchanged.
 */
#include "opus-decoder/celt_bridge.hpp"

#include <algorithm>

namespace opus_decoder {

CeltBridge::CeltBridge(std::uint32_t sample_rate, std::uint8_t channels)
    : state_(static_cast<std::int32_t>(sample_rate), channels) {}

void CeltBridge::reset() { state_.reset(); }
// Limits the band to 20, the last valid index of 21 bands, so a request for band 30 is stored as
// 20.
void CeltBridge::set_start_band(std::size_t band) { state_.start_band = std::min(band, kBandCount - 1); }
// The value is stored without a limit, and nullopt removes an override set earlier.
void CeltBridge::set_end_band_override(std::optional<std::size_t> band) { state_.end_band_override = band; }
void CeltBridge::clear_loss_count() { state_.loss_count = 0; }
std::uint32_t CeltBridge::final_range() const { return state_.final_range; }

DecodeResult<std::size_t> CeltBridge::decode_frame(RangeDecoder& rd, std::size_t frame_size, std::uint32_t config,
                                                   std::uint32_t coded_channels, std::span<float> out,
                                                   bool accumulate) {
  return celt::decode_frame(state_, rd, frame_size, static_cast<int>(config), static_cast<int>(coded_channels), out,
                            accumulate);
}

DecodeResult<std::size_t> CeltBridge::decode_redundant_frame(std::span<const std::uint8_t> bytes,
                                                             std::size_t frame_size, std::uint32_t config,
                                                             std::uint32_t coded_channels,
                                                             std::span<float> out) {
  return celt::decode_redundant_frame(state_, bytes, frame_size, static_cast<int>(config),
                                      static_cast<int>(coded_channels), out);
}

std::vector<float> CeltBridge::conceal_frame(std::size_t n, std::uint8_t channels) {
  return celt::conceal_frame(state_, n, channels);
}

}  // namespace opus_decoder
