#pragma once
// Concealment of lost SILK frames: pitch repetition of the last frame plus
// decaying noise through the last LPC filter, attenuated with each loss.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "opus-decoder/silk/core.hpp"

namespace opus_decoder::silk::plc {

struct PlcFrameInfo {
  std::vector<std::int16_t> samples;
  std::array<std::int32_t, 4> gains{};
  std::int32_t lag = 0;
};

void update(SilkChannelState& state, const PlcFrameInfo& info, std::span<const std::int32_t> lpc, std::size_t nb_subfr,
            std::size_t subfr_length, std::int32_t fs_khz, std::size_t order);
// The same, taking the frame's samples without a copy into a PlcFrameInfo.
void update(SilkChannelState& state, std::span<const std::int16_t> samples, const std::array<std::int32_t, 4>& gains,
            std::int32_t lag, std::span<const std::int32_t> lpc, std::size_t nb_subfr, std::size_t subfr_length,
            std::int32_t fs_khz, std::size_t order);

void conceal_frame(SilkChannelState& state, std::span<std::int16_t> out, std::size_t n, std::uint32_t loss_count);

}  // namespace opus_decoder::silk::plc
