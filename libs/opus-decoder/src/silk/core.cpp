/*
 * Rebuilds one SILK frame of 16-bit samples from its decoded parameters. Pulses become an
 * excitation signal, voiced subframes add a long-term (pitch) prediction to it, and a short-term
 * LPC filter with the subframe gain turns the result into output. SilkChannelState carries the
 * filter history, last gain and past output from frame to frame, so frames of a channel must be
 * decoded in order. Filter histories are stored before the gain is applied, which is why they are
 * rescaled whenever the gain changes.
 */
#include "opus-decoder/silk/core.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "opus-decoder/silk/fixed.hpp"
#include "opus-decoder/silk/indices.hpp"
#include "opus-decoder/silk/pitch.hpp"
#include "opus-decoder/tables.hpp"

namespace opus_decoder::silk {

// Assigning a fresh object returns every field to its initial value, including fields added later.
void SilkChannelState::reset() { *this = SilkChannelState{}; }

namespace ltp {

LtpCoefficients ltp_coefficients(std::int32_t per_index, std::span<const std::int8_t> ltp_indices, std::size_t nb_subfr,
                                 std::int32_t ltp_scale_index) {
  if (per_index < 0 || per_index > 2) {
    std::fprintf(stderr, "unsupported LTP periodicity index %d\n", per_index);
    std::abort();
  }
  LtpCoefficients c;
  for (std::size_t k = 0; k < nb_subfr && k < 4; ++k) {
    // A negative index becomes a huge size_t here, which the tables' at() then rejects.
    const std::size_t i = static_cast<std::size_t>(ltp_indices[k]);
    const std::int8_t* row = per_index == 0   ? tables::silk_LTP_gain_vq_0.at(i).data()
                             : per_index == 1 ? tables::silk_LTP_gain_vq_1.at(i).data()
                                              : tables::silk_LTP_gain_vq_2.at(i).data();
    // Table entries are Q7; times 128 makes them Q14, so 64 (0.5) becomes 8192.
    for (std::size_t j = 0; j < 5; ++j) c.taps_q14[k][j] = static_cast<std::int16_t>(row[j] * 128);
  }
  c.ltp_scale_q14 = static_cast<std::int16_t>(tables::silk_LTPScales_table_Q14.at(static_cast<std::size_t>(ltp_scale_index)));
  return c;
}

}  // namespace ltp

namespace {

// The LPC synthesis of one subframe; the fixed order lets the compiler unroll it.
template <std::size_t Order>
void short_term_synthesis(const std::int16_t* a, std::int32_t* work, const std::int32_t* res, std::int16_t* o,
                          std::size_t n, std::int32_t gain_q10) {
  for (std::size_t i = 0; i < n; ++i) {
    // Starts at half the order, a rounding bias that offsets the downward truncation of the Order
    // products: 8 for order 16, 5 for order 10.
    std::int32_t pred = static_cast<std::int32_t>(Order >> 1);
    const std::int32_t* w = work + 16 + i - 1;
    // Oldest samples first: the wrapping sum is the same in any order, and
    // the newest sample, just computed, joins last.
#pragma GCC unroll 16
    for (std::size_t k = 0; k < Order; ++k) {
      const std::size_t j = Order - 1 - k;
      pred = wrap_add(pred, mul_wb(w[-static_cast<std::ptrdiff_t>(j)], a[j]));
    }
    // The prediction is Q10, so the shift by 4 aligns it with the Q14 residual. The unscaled sum
    // is stored, since later samples predict from it.
    work[16 + i] = add_sat(res[i], wrap_shl(pred, 4));
    // Q14 times a Q10 gain, less the 16 bits dropped by the multiply, is Q8; rounding off 8 bits
    // leaves whole samples.
    o[i] = sat16(rnd(mul_w(work[16 + i], gain_q10), 8));
  }
}

// The LPC residual of x over [from, to) (wrapping sums, as the format defines them).
template <std::size_t Order>
void rewhiten(const std::int16_t* x, const std::int16_t* a, std::int16_t* out, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    std::int32_t sum = wrap_shl(x[i], 12);
#pragma GCC unroll 16
    // Reads Order samples before i, so from must be at least Order.
    for (std::size_t j = 0; j < Order; ++j) sum = wrap_sub(sum, wrap_mul(x[i - 1 - j], a[j]));
    out[i] = sat16(rnd(sum, 12));
  }
}

}  // namespace

// Keeps the newest ltp_mem_length samples at the front of out_buf. With 320 kept and a frame of
// 160, samples 160..319 move to 0..159 and the frame lands at 160. A frame as long as the history
// or longer is copied whole from the start.
void update_out_buf(SilkChannelState& st, std::span<const std::int16_t> frame, std::size_t ltp_mem_length) {
  const std::size_t fl = frame.size();
  const std::size_t mv = ltp_mem_length > fl ? ltp_mem_length - fl : 0;
  if (mv + fl > st.out_buf.size()) std::abort();
  // Source and destination can overlap, so this has to be memmove.
  std::memmove(st.out_buf.data(), st.out_buf.data() + fl, mv * sizeof(std::int16_t));
  std::memcpy(st.out_buf.data() + mv, frame.data(), fl * sizeof(std::int16_t));
}

// Writes frame_length samples to out and advances st for the next frame. Parameters outside the
// supported ranges abort the process rather than return an error.
SilkFrameSummary silk_decode_core(const SilkFrameParams& p,
                                  const std::array<std::array<std::int16_t, 16>, 2>& a_q12, std::span<std::int16_t> out,
                                  SilkChannelState& st) {
  const std::size_t fl = p.frame_length;
  const std::size_t order = p.lpc_order;
  const std::size_t subfr = p.nb_subfr > 0 ? fl / p.nb_subfr : 0;
  const std::size_t ltp_mem = 20 * p.fs_khz;
  // The last test leaves room in the output history for the two finished subframes that are
  // appended when the filter changes mid-frame.
  if (fl > 320 || (order != 10 && order != 16) || p.signal_type > 2 || p.quant_offset_type > 1 || out.size() < fl ||
      p.nb_subfr > 4 || ltp_mem + 2 * subfr > 480) {
    std::abort();
  }

  const auto gains = gain::dequantize_gains(p.gain_indices, st.prev_gain_index, p.gains_conditional, p.nb_subfr);
  std::array<std::int32_t, 4> lags{};
  ltp::LtpCoefficients ltpc;
  const bool frame_voiced = p.signal_type == 2;
  if (frame_voiced) {
    lags = pitch::decode_pitch_lags(p.lag_index, p.contour_index, p.fs_khz, p.nb_subfr);
    ltpc = ltp::ltp_coefficients(p.per_index, p.ltp_indices, p.nb_subfr, p.ltp_scale_index);
  }
  SilkFrameSummary summary;
  // Recorded before the loss handling below changes lags and taps, so the summary reports the
  // coded values.
  summary.pitch_l = lags;
  summary.ltp_q14 = ltpc.taps_q14;
  summary.ltp_scale_q14 = frame_voiced ? ltpc.ltp_scale_q14 : std::int16_t{0};
  for (std::size_t k = 0; k < p.nb_subfr; ++k) summary.gains_q16[k] = gains[k];
  if (p.after_voiced_loss) {
    // Unvoiced frames carry no LTP scale, so this prediction starts from an
    // empty state; only its rounding term remains.
    for (std::size_t k = 0; k < 2; ++k) {
      ltpc.taps_q14[k] = {0, 0, 4096, 0, 0};
      lags[k] = p.lag_prev;
    }
    ltpc.ltp_scale_q14 = 0;
  }
  // Decided by the coded interpolation factor, not by comparing the two
  // coefficient sets: sets that happen to be equal (repeated NLSFs) must still
  // re-whiten, or the pitch prediction runs on stale residual and the output
  // turns to noise on steady material.
  const bool interpolated = p.nlsf_interp_q2 < 4;

  // Excitation, Q14.
  std::int32_t exc[320];
  {
    std::int32_t seed = p.seed;
    const std::int32_t offset_q10 =
        tables::silk_Quantization_Offsets_Q10[static_cast<std::size_t>(p.signal_type >> 1)]
                                             [static_cast<std::size_t>(p.quant_offset_type)];
    for (std::size_t i = 0; i < fl; ++i) {
      // The generator wraps modulo 2^32 and also takes in each pulse at the end of the loop. Every
      // sign therefore depends on all earlier pulses, and the order of these steps must stay.
      seed = wrap_add(wrap_mul(196314165, seed), 907633515);
      std::int32_t e = static_cast<std::int32_t>(p.pulses[i]) << 14;
      // Towards zero by 1280, then the random sign, without branches.
      e -= 1280 * ((e > 0) - (e < 0));
      // A pulse of 1 is 16384 - 1280 = 15104 before this offset. A zero pulse gets the offset
      // alone, so it still contributes a small signal.
      e += offset_q10 << 4;
      const std::int32_t flip = seed >> 31;
      // flip is -1 for a negative seed and 0 otherwise; (e ^ -1) + 1 equals -e, and with 0 the
      // value is unchanged.
      e = (e ^ flip) - flip;
      exc[i] = e;
      st.exc_q14[i] = e;
      seed = wrap_add(seed, p.pulses[i]);
    }
  }

  std::int32_t work[16 + 80];
  // The first 16 entries are the newest filter states of the previous frame, kept at 16 even when
  // the order is 10.
  std::memcpy(work, st.s_lpc.data(), sizeof(std::int32_t) * 16);
  std::size_t ltp_idx = ltp_mem;
  std::int16_t s_ltp[320];
  std::int32_t s_ltp_q15[640];
  std::memset(s_ltp, 0, sizeof s_ltp);
  std::memset(s_ltp_q15, 0, sizeof s_ltp_q15);
  std::int32_t res[80];

  for (std::size_t k = 0; k < p.nb_subfr; ++k) {
    // Subframes 0 and 1 use the first coefficient set, 2 and 3 the second.
    const std::int16_t* a = a_q12[k >> 1].data();
    const std::int32_t g = gains[k];
    const std::int32_t gain_q10 = g >> 6;
    std::int32_t inv_gain_q31 = inv_q(g, 47);
    std::int32_t gain_adj = 65536;
    if (g != st.prev_gain_q16) {
      // The ratio is old over new in Q16: going from gain 2.0 to 1.0 gives 131072, which doubles
      // the stored state so that state times gain stays level across the change.
      gain_adj = div_q(st.prev_gain_q16, g, 16);
      for (int i = 0; i < 16; ++i) work[i] = mul_w(gain_adj, work[i]);
      st.prev_gain_q16 = g;
    }

    const std::int32_t* exc_k = exc + k * subfr;
    const std::int32_t* res_k = exc_k;
    const bool voiced = frame_voiced || (p.after_voiced_loss && k < 2);
    if (voiced) {
      const std::int32_t lag = lags[k];
      // The pitch history must be a residual of the filter now in use, so it is rebuilt at the
      // frame start and again where the second set takes over.
      if (k == 0 || (k == 2 && interpolated)) {
        // With ltp_mem 320, lag 200 and order 16, start is 102. Filtering then yields samples
        // 118..319, exactly the lag + 2 values copied below.
        const std::int64_t start64 = static_cast<std::int64_t>(ltp_mem) - lag - static_cast<std::int64_t>(order) - 2;
        if (start64 < 0) std::abort();
        const std::size_t start = static_cast<std::size_t>(start64);
        // out_buf is updated only at the end of the frame, so the two finished subframes are
        // appended here; x then begins 2 * subfr later and its window ends at the newest output.
        if (k == 2) std::memcpy(st.out_buf.data() + ltp_mem, out.data(), 2 * subfr * sizeof(std::int16_t));
        const std::int16_t* x = st.out_buf.data() + k * subfr;
        std::fill(s_ltp + start, s_ltp + start + order, std::int16_t{0});
        if (order == 16) {
          rewhiten<16>(x, a, s_ltp, start + order, ltp_mem);
        } else {
          rewhiten<10>(x, a, s_ltp, start + order, ltp_mem);
        }
        // Scales only the history carried in from earlier frames. Q31 times Q14 less 16 bits is
        // Q29, and the shift by 2 restores Q31.
        if (k == 0) inv_gain_q31 = wrap_shl(mul_wb(inv_gain_q31, ltpc.ltp_scale_q14), 2);
        for (std::int32_t i = 0; i < lag + 2; ++i) {
          // Dividing by the current gain puts the history on the same Q15 scale as the entries the
          // prediction loop appends.
          s_ltp_q15[ltp_idx - 1 - static_cast<std::size_t>(i)] =
              mul_wb(inv_gain_q31, s_ltp[ltp_mem - 1 - static_cast<std::size_t>(i)]);
        }
      } else if (gain_adj != 65536) {
        // Without a rebuild the history is still on the old gain's scale. Only the lag + 2 newest
        // entries are rescaled, the oldest that the next prediction can reach.
        for (std::int32_t i = 0; i < lag + 2; ++i) {
          std::int32_t& v = s_ltp_q15[ltp_idx - 1 - static_cast<std::size_t>(i)];
          v = mul_w(gain_adj, v);
        }
      }
      // Long-term prediction.
      const auto& t = ltpc.taps_q14[k];
      for (std::size_t i = 0; i < subfr; ++i) {
        // The five taps span lag - 2 to lag + 2 samples back; pp - 2 is exactly one lag back and
        // takes the middle tap.
        const std::size_t pp = ltp_idx - static_cast<std::size_t>(lag) + 2;
        std::int32_t pred = 2;
        pred = wrap_add(pred, mul_wb(s_ltp_q15[pp], t[0]));
        pred = wrap_add(pred, mul_wb(s_ltp_q15[pp - 1], t[1]));
        pred = wrap_add(pred, mul_wb(s_ltp_q15[pp - 2], t[2]));
        pred = wrap_add(pred, mul_wb(s_ltp_q15[pp - 3], t[3]));
        pred = wrap_add(pred, mul_wb(s_ltp_q15[pp - 4], t[4]));
        res[i] = add_sat(exc_k[i], wrap_shl(pred, 1));
        // Each new residual joins the history at once, so a lag shorter than the subframe predicts
        // from samples made in this same loop.
        s_ltp_q15[ltp_idx] = wrap_shl(res[i], 1);
        ++ltp_idx;
      }
      res_k = res;
    }

    // Short-term synthesis.
    std::int16_t* o = out.data() + k * subfr;
    if (order == 16) {
      short_term_synthesis<16>(a, work, res_k, o, subfr, gain_q10);
    } else {
      short_term_synthesis<10>(a, work, res_k, o, subfr, gain_q10);
    }
    // Moves the 16 newest states to the front, where the next subframe's filter, or the save after
    // the loop, expects them.
    std::memmove(work, work + subfr, sizeof(std::int32_t) * 16);
  }
  std::memcpy(st.s_lpc.data(), work, sizeof(std::int32_t) * 16);
  // Must follow the subframe loop, which still reads the previous frames' output from out_buf.
  update_out_buf(st, std::span<const std::int16_t>(out.data(), fl), ltp_mem);
  return summary;
}

}  // namespace opus_decoder::silk
