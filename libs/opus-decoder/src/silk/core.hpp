#pragma once
// Synthesis of one SILK frame of one channel: excitation, long-term (pitch)
// prediction, short-term LPC synthesis and subframe gains.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace opus_decoder::silk {

struct SilkChannelState {
  std::vector<std::int16_t> history;
  std::array<std::int32_t, 4> plc_gains_q16{};
  std::array<std::int32_t, 16> plc_lpc_q12{};
  std::size_t plc_nb_subfr = 0;
  std::size_t plc_subfr_length = 0;
  std::size_t plc_lpc_order = 0;
  std::int32_t plc_lag = 0;
  std::int32_t plc_noise_gain_q14 = 16384;
  std::int32_t plc_seed = 1;
  std::int32_t plc_fs_khz = 0;
  std::array<std::int32_t, 16> s_lpc{};
  std::array<std::int16_t, 480> out_buf{};
  std::int32_t prev_gain_q16 = 65536;
  std::int8_t prev_gain_index = 10;

  // Back to the values after creation, releasing the history storage.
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
};

namespace ltp {
struct LtpCoefficients {
  std::array<std::array<std::int16_t, 5>, 4> taps_q14{};
  std::int16_t ltp_scale_q14 = 0;
};
LtpCoefficients ltp_coefficients(std::int32_t per_index, std::span<const std::int8_t> ltp_indices, std::size_t nb_subfr,
                                 std::int32_t ltp_scale_index);
}  // namespace ltp

// Writes frame_length samples into out and updates the channel state.
void silk_decode_core(const SilkFrameParams& params, const std::array<std::array<std::int16_t, 16>, 2>& a_q12,
                      std::span<std::int16_t> out, SilkChannelState& state);

// Keeps the newest ltp_mem_length output samples in out_buf, oldest first.
void update_out_buf(SilkChannelState& state, std::span<const std::int16_t> frame, std::size_t ltp_mem_length);

}  // namespace opus_decoder::silk
