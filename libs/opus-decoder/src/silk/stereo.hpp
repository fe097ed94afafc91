#pragma once
// Stereo prediction weights, mid-only flag and mid/side to left/right unmixing.
#include <array>
#include <cstdint>
#include <span>

#include "opus-decoder/range_decoder.hpp"

namespace opus_decoder::silk::stereo {

struct StereoUnmixState {
  std::array<std::int16_t, 2> pred_prev_q13{};
  std::array<std::int16_t, 2> mid_history{};
  std::array<std::int16_t, 2> side_history{};
};

// (w0 - w1, w1) in Q13.
std::array<std::int32_t, 2> decode_prediction_weights(RangeDecoder& rd);
bool decode_mid_only_flag(RangeDecoder& rd);

// Rewrites mid into left and side into right (equal lengths).
void unmix_mid_side(StereoUnmixState& state, std::span<std::int16_t> mid, std::span<std::int16_t> side,
                    std::array<std::int32_t, 2> pred_q13, std::uint32_t fs_khz);

}  // namespace opus_decoder::silk::stereo
