#pragma once
// Concealment of lost SILK frames and comfort noise: the last frame's pitch
// pulse and excitation through its LPC filter, fading with each loss; noise
// shaped like the inactive frames before a loss; and a fade back into the
// first decoded frame after one.
#include <cstddef>
#include <cstdint>
#include <span>

#include "opus-decoder/silk/core.hpp"

namespace opus_decoder::silk::plc {

// The channel's layout for the current frame.
struct FrameShape {
  std::size_t frame_length = 0;
  std::size_t nb_subfr = 0;
  std::size_t subfr_length = 0;
  std::size_t lpc_order = 0;
  std::uint32_t fs_khz = 0;
  bool first_frame_after_reset = false;
};

// Widens the bandwidth of a Q12 filter by chirp (Q16) per coefficient.
void bw_expand(std::span<std::int16_t> ar, std::size_t order, std::int32_t chirp_q16);

// After a decoded frame: keeps what a later loss needs.
void update(SilkChannelState& st, const FrameShape& shape, std::int32_t signal_type, const SilkFrameSummary& summary,
            std::span<const std::int16_t> lpc_q12);

// A lost frame of shape.frame_length samples.
void conceal(SilkChannelState& st, const FrameShape& shape, std::span<std::int16_t> frame);

// Comfort noise after the frame (decoded or concealed) is in `frame` and the
// output history: learns from inactive decoded frames and adds noise while
// frames are lost. `gains_q16` are the decoded frame's subframe gains.
void comfort_noise(SilkChannelState& st, const FrameShape& shape, std::span<const std::int16_t> prev_nlsf_q15,
                   std::span<const std::int32_t> gains_q16, std::span<std::int16_t> frame);

// Fades the first decoded frame after a loss in from the concealed level.
void glue_frames(SilkChannelState& st, std::span<std::int16_t> frame);

}  // namespace opus_decoder::silk::plc
