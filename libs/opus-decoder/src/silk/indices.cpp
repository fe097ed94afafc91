/*
 * Reads the side information of one SILK frame from the range decoder and turns gain indices into
 * linear gains. Symbols are adaptive in meaning: the signal type picks later tables, and the
 * coding mode decides whether gain and lag are deltas, so reads must stay in this exact order.
 * SilkIndexState carries the previous signal type and lag index from frame to frame. The gain
 * predictor is kept apart, in the prev_gain_index that the caller passes to dequantize_gains.
 */
#include "opus-decoder/silk/indices.hpp"

#include <algorithm>

#include "opus-decoder/tables.hpp"

namespace opus_decoder::silk {

DecodeResult<SilkFrameIndices> silk_decode_indices(RangeDecoder& rd, SilkIndexState& state, bool vad_flag, bool lbrr,
                                                   int coding_mode) {
  namespace t = tables;
  SilkFrameIndices ix;
  const std::size_t nb_subfr = state.nb_subfr;
  const bool wideband = state.fs_khz == 16;
  const std::size_t order = wideband ? 16 : 10;

  // Frame type.
  int type;
  if (vad_flag || lbrr) {
    // Adding 2 makes the signal type at least 1 here. Symbol 1 becomes type 3, which splits into
    // signal type 1 and offset type 1.
    type = rd.decode_icdf(t::silk_type_offset_VAD_iCDF, 8) + 2;
  } else {
    type = rd.decode_icdf(t::silk_type_offset_no_VAD_iCDF, 8);
  }
  ix.signal_type = type >> 1;
  ix.quant_offset_type = type & 1;

  // Gains.
  if (coding_mode == 2) {
    // In conditional mode the first gain is a delta too, to be applied to the last gain index of
    // the preceding frame.
    ix.gain_indices[0] = static_cast<std::int8_t>(rd.decode_icdf(t::silk_delta_gain_iCDF, 8));
  } else {
    const int msb = rd.decode_icdf(t::silk_gain_iCDF[static_cast<std::size_t>(ix.signal_type)], 8);
    const int lsb = rd.decode_icdf(t::silk_uniform8_iCDF, 8);
    // An absolute index has a coarse part in steps of 8: msb 3 and lsb 5 give 29.
    ix.gain_indices[0] = static_cast<std::int8_t>(msb * 8 + lsb);
  }
  for (std::size_t k = 1; k < nb_subfr; ++k) {
    ix.gain_indices[k] = static_cast<std::int8_t>(rd.decode_icdf(t::silk_delta_gain_iCDF, 8));
  }

  // NLSF stage 1 and 2.
  const auto& cb1 = wideband ? t::silk_NLSF_CB1_iCDF_WB : t::silk_NLSF_CB1_iCDF_NB_MB;
  // Signal types 0 and 1 share the first 32 entries and voiced frames use the next 32.
  const std::size_t row = static_cast<std::size_t>(ix.signal_type >> 1) * 32;
  const int s1 = rd.decode_icdf(std::span(cb1).subspan(row, 32), 8);
  // This exit comes before any write to state, so a rejected frame leaves the lag and type history
  // untouched.
  if (s1 < 0 || s1 > 31) return invalid_packet();
  ix.nlsf_indices[0] = static_cast<std::int8_t>(s1);
  const std::uint8_t* ec_sel = wideband ? t::nlsf_wb_ec_sel.data() : t::nlsf_nb_mb_ec_sel.data();
  const auto& cb2 = wideband ? t::silk_NLSF_CB2_iCDF_WB : t::silk_NLSF_CB2_iCDF_NB_MB;
  for (std::size_t k = 0; k < order; ++k) {
    // One selector byte serves two coefficients, with order / 2 bytes per stage-1 vector. For
    // order 10, s1 = 3 and k = 5 the byte is 15 + 2 = 17, and odd k takes its bits 5 to 7.
    const std::uint8_t sel = ec_sel[static_cast<std::size_t>(s1) * order / 2 + k / 2];
    const std::size_t pdf = (k & 1) ? (sel >> 5) & 7 : (sel >> 1) & 7;
    int s = rd.decode_icdf(std::span(cb2).subspan(pdf * 9, 9), 8);
    // Symbols 0 and 8 are the ends of the range and are extended by a further symbol. After
    // centring on 4, symbol 8 with extension 2 is stored as 6, and symbol 0 with extension 3 as
    // -7.
    if (s == 0) {
      s -= rd.decode_icdf(t::silk_NLSF_EXT_iCDF, 8);
    } else if (s == 8) {
      s += rd.decode_icdf(t::silk_NLSF_EXT_iCDF, 8);
    }
    ix.nlsf_indices[k + 1] = static_cast<std::int8_t>(s - 4);
  }

  // Interpolation factor.
  if (nb_subfr == 4) {
    ix.nlsf_interp_q2 = static_cast<std::int8_t>(rd.decode_icdf(t::silk_NLSF_interpolation_factor_iCDF, 8));
  } else {
    // Two-subframe frames carry no factor; 4 is 1.0 in Q2.
    ix.nlsf_interp_q2 = 4;
  }

  // Pitch and LTP.
  if (ix.signal_type == 2) {
    bool absolute = true;
    // The stored lag index is written for voiced frames alone, so a delta makes sense only if the
    // preceding frame was voiced.
    if (coding_mode == 2 && state.prev_signal_type == 2) {
      const int d = rd.decode_icdf(t::silk_pitch_delta_iCDF, 8);
      // Symbol 0 is an escape to absolute coding. Otherwise 9 means no change, so a previous index
      // of 100 and d = 7 give 98.
      if (d > 0) {
        ix.lag_index = static_cast<std::int16_t>(state.prev_lag_index + d - 9);
        absolute = false;
      }
    }
    if (absolute) {
      const int h = rd.decode_icdf(t::silk_pitch_lag_iCDF, 8);
      int l;
      switch (state.fs_khz) {
        case 8: l = rd.decode_icdf(t::silk_uniform4_iCDF, 8); break;
        case 12: l = rd.decode_icdf(t::silk_uniform6_iCDF, 8); break;
        default: l = rd.decode_icdf(t::silk_uniform8_iCDF, 8); break;
      }
      // The coarse step is half the rate in kHz: at 12 kHz, h = 10 and l = 4 give 64.
      ix.lag_index = static_cast<std::int16_t>(h * static_cast<int>(state.fs_khz / 2) + l);
    }
    state.prev_lag_index = ix.lag_index;

    int contour;
    if (state.fs_khz == 8) {
      contour = nb_subfr == 4 ? rd.decode_icdf(t::silk_pitch_contour_NB_iCDF, 8)
                              : rd.decode_icdf(t::silk_pitch_contour_10_ms_NB_iCDF, 8);
    } else {
      contour = nb_subfr == 4 ? rd.decode_icdf(t::silk_pitch_contour_iCDF, 8)
                              : rd.decode_icdf(t::silk_pitch_contour_10_ms_iCDF, 8);
    }
    ix.contour_index = static_cast<std::int8_t>(contour);

    ix.per_index = static_cast<std::int8_t>(rd.decode_icdf(t::silk_LTP_per_index_iCDF, 8));
    for (std::size_t k = 0; k < nb_subfr; ++k) {
      int v;
      switch (ix.per_index) {
        case 0: v = rd.decode_icdf(t::silk_LTP_gain_iCDF_0, 8); break;
        case 1: v = rd.decode_icdf(t::silk_LTP_gain_iCDF_1, 8); break;
        default: v = rd.decode_icdf(t::silk_LTP_gain_iCDF_2, 8); break;
      }
      ix.ltp_indices[k] = static_cast<std::int8_t>(v);
    }
    // In the other modes the scale index keeps its default of 0.
    if (coding_mode == 0) ix.ltp_scale_index = static_cast<std::int8_t>(rd.decode_icdf(t::silk_LTPscale_iCDF, 8));
  }
  state.prev_signal_type = ix.signal_type;

  ix.seed = static_cast<std::int8_t>(rd.decode_icdf(t::silk_uniform4_iCDF, 8));
  return ix;
}

namespace gain {

std::array<std::int32_t, 4> dequantize_gains(std::span<const std::int8_t> gain_indices, std::int8_t& prev_gain_index,
                                             bool conditional, std::size_t nb_subfr) {
  std::array<std::int32_t, 4> gains{};
  std::int32_t p = prev_gain_index;
  for (std::size_t k = 0; k < nb_subfr && k < 4; ++k) {
    std::int32_t index;
    if (k == 0 && !conditional) {
      // An absolute index may fall at most 16 steps below the previous one.
      index = std::max<std::int32_t>(gain_indices[0], p - 16);
    } else {
      const std::int32_t d = gain_indices[k];
      // Large increases use double steps. From p = 10, d = 5 gives 11, but d = 30 exceeds the
      // threshold (26 > 18) and gives 44 instead of 36.
      index = d - 4 > p + 8 ? 2 * d - 16 : p + d - 4;
    }
    p = std::clamp<std::int32_t>(index, 0, 63);
    // x is the base-2 logarithm of the Q16 gain in Q7, linear in the index.
    const std::int32_t x = static_cast<std::int32_t>((1907825LL * p) >> 16) + 2090;
    const std::int32_t i = x >> 7;
    const std::int32_t f = x & 127;
    const std::int32_t pow = 1 << i;
    // Raises 2 to x / 128 with a parabola correcting the linear fraction. Index 0 gives x = 2090,
    // i = 16, f = 42 and a gain of 81920, or 1.25; index 63 gives 1686110208, which still fits in
    // 32 bits.
    gains[k] = pow + (f + ((f * (128 - f) * -174) >> 16)) * (pow >> 7);
  }
  prev_gain_index = static_cast<std::int8_t>(p);
  return gains;
}

}  // namespace gain
}  // namespace opus_decoder::silk
