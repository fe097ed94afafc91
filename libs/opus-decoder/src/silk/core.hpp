#pragma once
// Synthesis of one SILK frame of one channel: excitation, long-term (pitch)
// prediction, short-term LPC synthesis and subframe gains.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace opus_decoder::silk {

// Concealment state: what the last decoded frame leaves for a lost one.
struct SilkPlcState {
  std::int32_t pitch_l_q8 = 0;
  std::array<std::int16_t, 5> ltp_coef_q14{};
  std::array<std::int16_t, 16> prev_lpc_q12{};
  bool last_frame_lost = false;
  std::int32_t rand_seed = 0;
  std::int16_t rand_scale_q14 = 0;
  std::int32_t conc_energy = 0;
  int conc_energy_shift = 0;
  std::int16_t prev_ltp_scale_q14 = 0;
  std::array<std::int32_t, 2> prev_gain_q16{65536, 65536};
  std::uint32_t fs_khz = 0;
  std::size_t nb_subfr = 2;
  std::size_t subfr_length = 20;
};

// Comfort noise: smoothed spectrum and level of inactive frames.
struct SilkCngState {
  std::array<std::int32_t, 320> exc_buf_q14{};
  std::array<std::int16_t, 16> smth_nlsf_q15{};
  std::array<std::int32_t, 16> synth_state{};
  std::int32_t smth_gain_q16 = 0;
  std::int32_t rand_seed = 3176576;
  std::uint32_t fs_khz = 0;
};

struct SilkChannelState {
  std::array<std::int32_t, 16> s_lpc{};
  std::array<std::int16_t, 480> out_buf{};
  std::array<std::int32_t, 320> exc_q14{};  // excitation of the last decoded frame
  std::int32_t prev_gain_q16 = 65536;
  std::int8_t prev_gain_index = 10;
  std::int32_t lag_prev = 100;
  std::int32_t prev_signal_type = 0;
  std::uint32_t loss_cnt = 0;
  SilkPlcState plc;
  SilkCngState cng;

  // Back to the values after creation.
  void reset();
};

struct SilkFrameParams {
  const std::int16_t* pulses = nullptr;  // frame_length entries
  std::size_t frame_length = 0;
  std::size_t nb_subfr = 0;
  std::size_t lpc_order = 0;
  std::int32_t signal_type = 0;
  std::int32_t quant_offset_type = 0;
  std::array<std::int8_t, 4> gain_indices{};
  std::array<std::int8_t, 4> ltp_indices{};
  std::uint32_t fs_khz = 0;
  std::int16_t lag_index = 0;
  bool gains_conditional = false;
  std::int8_t contour_index = 0;
  std::int8_t per_index = 0;
  std::int8_t ltp_scale_index = 0;
  std::int8_t seed = 0;
  // The frame's NLSF interpolation factor: below 4 the second half of a
  // voiced frame re-whitens the pitch history with its own coefficients.
  std::int8_t nlsf_interp_q2 = 4;
  // The first subframes of an unvoiced frame after a concealed voiced one
  // keep a weak pitch prediction at the last lag.
  bool after_voiced_loss = false;
  std::int32_t lag_prev = 0;
};

namespace ltp {
struct LtpCoefficients {
  std::array<std::array<std::int16_t, 5>, 4> taps_q14{};
  std::int16_t ltp_scale_q14 = 0;
};
LtpCoefficients ltp_coefficients(std::int32_t per_index, std::span<const std::int8_t> ltp_indices, std::size_t nb_subfr,
                                 std::int32_t ltp_scale_index);
}  // namespace ltp

// Dequantised parameters of a decoded frame that concealment starts from.
struct SilkFrameSummary {
  std::array<std::int32_t, 4> gains_q16{};
  std::array<std::int32_t, 4> pitch_l{};
  std::array<std::array<std::int16_t, 5>, 4> ltp_q14{};
  std::int16_t ltp_scale_q14 = 0;
};

// Writes frame_length samples into out and updates the channel state.
SilkFrameSummary silk_decode_core(const SilkFrameParams& params,
                                  const std::array<std::array<std::int16_t, 16>, 2>& a_q12, std::span<std::int16_t> out,
                                  SilkChannelState& state);

// Keeps the newest ltp_mem_length output samples in out_buf, oldest first.
void update_out_buf(SilkChannelState& state, std::span<const std::int16_t> frame, std::size_t ltp_mem_length);

}  // namespace opus_decoder::silk
