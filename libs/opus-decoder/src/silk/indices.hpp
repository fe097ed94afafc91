#pragma once
// Side information of one SILK frame (frame type, gains, NLSF indices, pitch
// and LTP parameters, seed) and the gain dequantiser.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "opus-decoder/error.hpp"
#include "opus-decoder/range_decoder.hpp"

namespace opus_decoder::silk {

struct SilkFrameIndices {
  std::int32_t signal_type = 0;  // 0 inactive, 1 unvoiced, 2 voiced
  std::int32_t quant_offset_type = 0;
  std::array<std::int8_t, 4> gain_indices{};
  std::array<std::int8_t, 4> ltp_indices{};
  std::array<std::int8_t, 17> nlsf_indices{};
  std::int8_t nlsf_interp_q2 = 4;
  std::int16_t lag_index = 0;
  std::int8_t contour_index = 0;
  std::int8_t per_index = 0;
  std::int8_t ltp_scale_index = 0;
  std::int8_t seed = 0;
};

struct SilkIndexState {
  std::size_t nb_subfr = 0;
  std::uint32_t fs_khz = 0;
  std::int32_t prev_signal_type = 0;
  std::int32_t prev_lag_index = 0;
};

// coding_mode: 0 independent, 1 independent without LTP scaling, 2 conditional.
DecodeResult<SilkFrameIndices> silk_decode_indices(RangeDecoder& rd, SilkIndexState& state, bool vad_flag, bool lbrr,
                                                   int coding_mode);

namespace gain {
// Q16 gains for the first nb_subfr subframes; updates prev_gain_index.
std::array<std::int32_t, 4> dequantize_gains(std::span<const std::int8_t> gain_indices, std::int8_t& prev_gain_index,
                                             bool conditional, std::size_t nb_subfr);
}  // namespace gain

}  // namespace opus_decoder::silk
