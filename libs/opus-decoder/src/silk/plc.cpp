/*
 * Hides lost SILK frames and smooths the return to decoded ones. update stores pitch, filter and
 * gains of a decoded frame; conceal extends them with a fading pitch loop plus noise drawn from
 * old excitation. comfort_noise learns the background from decoded inactive frames and, after a
 * loss, adds noise on top of what conceal wrote, so it must run after it. glue_frames comes last,
 * measuring concealed frames and fading in the first decoded one. The count in st.loss_cnt steers
 * these steps: zero means a decoded frame.
 */
#include "opus-decoder/silk/plc.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "opus-decoder/silk/fixed.hpp"
#include "opus-decoder/silk/lpc.hpp"

namespace opus_decoder::silk::plc {

namespace {

// Noise is drawn from a window of 128 excitation values.
constexpr std::int32_t kRandBufMask = 127;
constexpr std::int32_t kPitchGainStartMin = 11469;  // 0.7 in Q14
constexpr std::int32_t kPitchGainStartMax = 15565;  // 0.95 in Q14
// Fade factors in Q15, applied once per subframe: the first entry serves the first lost frame, the
// second the later ones. 32440 is 0.99 and 31130 is 0.95.
constexpr std::int32_t kHarmAtt[2] = {32440, 31130};
constexpr std::int32_t kRandAttVoiced[2] = {31130, 26214};
constexpr std::int32_t kRandAttUnvoiced[2] = {32440, 29491};
constexpr std::int32_t kBwe = 64881;  // 0.99 in Q16
// About 0.01 in Q16, the growth of the lag per subframe.
constexpr std::int32_t kPitchDrift = 655;
constexpr std::int32_t kMaxPitchLagMs = 18;

// Linear congruential generator modulo 2^32; the wrap-around is part of it.
std::int32_t rand_next(std::int32_t seed) { return wrap_add(907633515, wrap_mul(seed, 196314165)); }

// Sum of squares of x with the right shift that keeps it in 32 bits.
void sum_sqr_shift(std::int32_t& energy, int& shift, const std::int16_t* x, std::size_t len) {
  auto run = [&](int shft) {
    std::uint32_t nrg = 0;
    std::size_t i = 0;
    for (; i + 1 < len; i += 2) {
      // Unsigned, because two squares of -32768 add up to 2^31.
      std::uint32_t t = static_cast<std::uint32_t>(x[i] * x[i]);
      t += static_cast<std::uint32_t>(x[i + 1] * x[i + 1]);
      nrg += t >> shft;
    }
    if (i < len) nrg += static_cast<std::uint32_t>(x[i] * x[i]) >> shft;
    return nrg;
  };
  // len must not be zero. A first run with a cautious shift of log2(len) measures the size; the
  // second uses the smallest shift that leaves two spare top bits. For 80 samples of 10000 the
  // first shift is 6 and the final one 4, giving energy 500000000.
  int shft = 31 - std::countl_zero(static_cast<std::uint32_t>(len));
  std::uint32_t nrg = static_cast<std::uint32_t>(len) + run(shft);
  shft = std::max(0, shft + 3 - std::countl_zero(nrg));
  energy = static_cast<std::int32_t>(run(shft));
  shift = shft;
}

std::int32_t sqrt_approx(std::int32_t x) {
  if (x <= 0) return 0;
  const int lz = std::countl_zero(static_cast<std::uint32_t>(x));
  const std::uint32_t u = static_cast<std::uint32_t>(x);
  // Rotates the leading one to bit 7, so the low 7 bits hold the fraction after it. Zero is
  // handled apart because a shift by 32 is undefined.
  const int rot = 24 - lz;
  std::uint32_t r;
  if (rot == 0) {
    r = u;
  } else if (rot > 0) {
    r = (u >> rot) | (u << (32 - rot));
  } else {
    r = (u << -rot) | (u >> (32 + rot));
  }
  const std::int32_t frac_q7 = static_cast<std::int32_t>(r & 0x7f);
  // The leading zeros give the power of two, with 46214 covering the extra factor of about the
  // square root of 2. For x = 10000, lz is 18, y is 90 and the fraction 28 adds 8, so the result
  // is 98 against an exact 100.
  std::int32_t y = (lz & 1) != 0 ? 32768 : 46214;
  y >>= lz >> 1;
  return y + mul_wb(y, 213 * frac_q7);
}

}  // namespace

void bw_expand(std::span<std::int16_t> ar, std::size_t d, std::int32_t chirp_q16) {
  const std::int32_t minus_one = chirp_q16 - 65536;
  for (std::size_t i = 0; i + 1 < d; ++i) {
    ar[i] = static_cast<std::int16_t>(rnd(wrap_mul(chirp_q16, ar[i]), 16));
    // Raises the chirp to the next power: from 64881 the second coefficient gets 64233. d must be
    // at least 1, as the last coefficient is handled after the loop.
    chirp_q16 += rnd(wrap_mul(chirp_q16, minus_one), 16);
  }
  ar[d - 1] = static_cast<std::int16_t>(rnd(wrap_mul(chirp_q16, ar[d - 1]), 16));
}

namespace {

// (a * b) >> 16 with both 32-bit.
std::int32_t mul_ww(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(a) * b) >> 16);
}

void reset_plc(SilkChannelState& st, const FrameShape& shape) {
  // Half a frame in Q8: a length of 320 gives a lag of 160. Gains restart at 1.0.
  st.plc.pitch_l_q8 = static_cast<std::int32_t>(shape.frame_length) << 7;
  st.plc.prev_gain_q16 = {65536, 65536};
  st.plc.subfr_length = 20;
  st.plc.nb_subfr = 2;
}

void check_rate(SilkChannelState& st, const FrameShape& shape) {
  // State from another sampling rate has lags and lengths in the wrong units, so a change of rate
  // discards it.
  if (st.plc.fs_khz != shape.fs_khz) {
    reset_plc(st, shape);
    st.plc.fs_khz = shape.fs_khz;
  }
}

}  // namespace

void update(SilkChannelState& st, const FrameShape& shape, std::int32_t signal_type, const SilkFrameSummary& f,
            std::span<const std::int16_t> lpc_q12) {
  check_rate(st, shape);
  auto& plc = st.plc;
  st.prev_signal_type = signal_type;
  std::int32_t ltp_gain = 0;
  if (signal_type == 2) {
    const std::size_t nb = shape.nb_subfr;
    // Walks back from the last subframe over roughly one pitch period and keeps the subframe with
    // the largest tap sum.
    for (std::size_t j = 0; j * shape.subfr_length < static_cast<std::size_t>(std::max(f.pitch_l[nb - 1], 0)); ++j) {
      if (j == nb) break;
      std::int32_t g = 0;
      for (auto t : f.ltp_q14[nb - 1 - j]) g += t;
      if (g > ltp_gain) {
        ltp_gain = g;
        plc.ltp_coef_q14 = f.ltp_q14[nb - 1 - j];
        plc.pitch_l_q8 = f.pitch_l[nb - 1 - j] << 8;
      }
    }
    plc.ltp_coef_q14 = {};
    // The five taps collapse into the middle one, which carries their whole sum.
    plc.ltp_coef_q14[2] = static_cast<std::int16_t>(ltp_gain);
    if (ltp_gain < kPitchGainStartMin) {
      // Lifts a weak gain to about 0.7: 8000 gets the scale 1468 and becomes 11468.
      const auto scale_q10 = static_cast<std::int16_t>((kPitchGainStartMin << 10) / std::max(ltp_gain, 1));
      for (auto& c : plc.ltp_coef_q14) c = static_cast<std::int16_t>((c * scale_q10) >> 10);
    } else if (ltp_gain > kPitchGainStartMax) {
      // Lowers a strong gain to about 0.95: 18000 gets the scale 14167 and becomes 15564.
      const auto scale_q14 = static_cast<std::int16_t>((kPitchGainStartMax << 14) / std::max(ltp_gain, 1));
      for (auto& c : plc.ltp_coef_q14) c = static_cast<std::int16_t>((c * scale_q14) >> 14);
    }
  } else {
    // Without a pitch the lag is set to the 18 ms maximum and the taps to zero, so conceal
    // produces noise alone.
    plc.pitch_l_q8 = static_cast<std::int32_t>(shape.fs_khz * 18) << 8;
    plc.ltp_coef_q14 = {};
  }
  std::copy_n(lpc_q12.begin(), shape.lpc_order, plc.prev_lpc_q12.begin());
  plc.prev_ltp_scale_q14 = f.ltp_scale_q14;
  // Keeps the gains of the last two subframes, so a frame needs at least two.
  plc.prev_gain_q16 = {f.gains_q16[shape.nb_subfr - 2], f.gains_q16[shape.nb_subfr - 1]};
  plc.subfr_length = shape.subfr_length;
  plc.nb_subfr = shape.nb_subfr;
}

void conceal(SilkChannelState& st, const FrameShape& shape, std::span<std::int16_t> frame) {
  check_rate(st, shape);
  auto& plc = st.plc;
  const std::size_t order = shape.lpc_order;
  const std::size_t ltp_mem = 20 * shape.fs_khz;
  const std::size_t fl = shape.frame_length;
  const std::int32_t prev_gain_q10[2] = {plc.prev_gain_q16[0] >> 6, plc.prev_gain_q16[1] >> 6};
  // With zero coefficients the synthesis below passes the excitation through unfiltered.
  if (shape.first_frame_after_reset) plc.prev_lpc_q12 = {};

  // The quieter of the last two subframes' excitation becomes the noise source.
  const std::int32_t* rand_ptr;
  {
    std::array<std::int16_t, 160> exc_buf{};
    const std::size_t sl = shape.subfr_length;
    for (std::size_t k = 0; k < 2; ++k) {
      for (std::size_t i = 0; i < sl; ++i) {
        const std::size_t at = i + (k + shape.nb_subfr - 2) * sl;
        // Q14 times Q10, shifted by 16 and then 8, gives plain sample units, so the two subframes
        // compare by real loudness.
        exc_buf[k * sl + i] = sat16(mul_ww(st.exc_q14[at], prev_gain_q10[k]) >> 8);
      }
    }
    std::int32_t e1, e2;
    int s1, s2;
    sum_sqr_shift(e1, s1, exc_buf.data(), sl);
    sum_sqr_shift(e2, s2, exc_buf.data() + sl, sl);
    const auto base = [](std::int64_t v) { return static_cast<std::size_t>(std::max<std::int64_t>(0, v)); };
    // Each energy carries its own shift, and applying the other one's shift puts both on a common
    // scale.
    if ((e1 >> s2) < (e2 >> s1)) {
      // Picks the 128 values ending with the quieter subframe, or the start of the buffer if there
      // are fewer. For four subframes of 80 the window starts at 112 here and at 192 in the other
      // case.
      rand_ptr = st.exc_q14.data() +
                 base(static_cast<std::int64_t>((plc.nb_subfr - 1) * plc.subfr_length) - 128);
    } else {
      rand_ptr = st.exc_q14.data() + base(static_cast<std::int64_t>(plc.nb_subfr * plc.subfr_length) - 128);
    }
  }

  // The pitch taps fade in place, across consecutive lost frames.
  std::array<std::int16_t, 5>& b_q14 = plc.ltp_coef_q14;
  std::int16_t rand_scale_q14 = plc.rand_scale_q14;
  const std::size_t att = std::min<std::uint32_t>(1, st.loss_cnt);
  const std::int32_t harm_gain_q15 = kHarmAtt[att];
  std::int32_t rand_gain_q15 = st.prev_signal_type == 2 ? kRandAttVoiced[att] : kRandAttUnvoiced[att];

  // Works on the stored coefficients, so the filter flattens further with each consecutive loss.
  bw_expand(plc.prev_lpc_q12, order, kBwe);
  std::array<std::int16_t, 16> a_q12{};
  std::copy_n(plc.prev_lpc_q12.begin(), order, a_q12.begin());

  if (st.loss_cnt == 0) {
    rand_scale_q14 = 1 << 14;
    if (st.prev_signal_type == 2) {
      // The stronger the pitch part, the less noise: taps of 11469 leave 4915 of 16384, and the
      // floor is 3277, or 0.2. An LTP scale of 15565 then reduces 4915 to 4669.
      for (auto b : b_q14) rand_scale_q14 = static_cast<std::int16_t>(rand_scale_q14 - b);
      rand_scale_q14 = std::max<std::int16_t>(3277, rand_scale_q14);
      rand_scale_q14 = static_cast<std::int16_t>((rand_scale_q14 * plc.prev_ltp_scale_q14) >> 14);
    } else {
      // Less noise for unvoiced frames with a high LPC gain.
      const std::int32_t inv_gain_q30 = lpc::inverse_pred_gain(std::span<const std::int16_t>(plc.prev_lpc_q12), order);
      // Inverse gains of 1/8 or more leave the noise fade unchanged, while 1/16 halves it. The
      // lower bound of 1/256 also catches the 0 returned for an unstable filter.
      std::int32_t down = std::min<std::int32_t>((1 << 30) >> 3, inv_gain_q30);
      down = std::max<std::int32_t>((1 << 30) >> 8, down);
      down <<= 3;
      rand_gain_q15 = mul_wb(down, rand_gain_q15) >> 14;
    }
  }

  std::int32_t rand_seed = plc.rand_seed;
  std::int32_t lag = rnd(plc.pitch_l_q8, 8);
  std::size_t buf_idx = ltp_mem;

  // Re-whitened pitch history, scaled by the last gain.
  std::array<std::int16_t, 320> s_ltp{};
  std::array<std::int32_t, 320 + 320> s_ltp_q14{};
  // Starts far enough back for the first five-tap read. With 320 samples of history, lag 200 and
  // order 16, idx is 102 and filtering begins at 118, which is exactly the lowest position the
  // taps reach, 320 - 200 + 2 - 4.
  const std::int64_t idx64 = static_cast<std::int64_t>(ltp_mem) - lag - static_cast<std::int64_t>(order) - 2;
  const std::size_t idx = static_cast<std::size_t>(std::max<std::int64_t>(idx64, 0));
  for (std::size_t i = idx + order; i < ltp_mem; ++i) {
    std::int32_t sum = 0;
    for (std::size_t j = 0; j < order; ++j) sum = wrap_add(sum, wrap_mul(st.out_buf[i - 1 - j], a_q12[j]));
    // The inverse filter in Q12: the sample minus its prediction, which turns old output back into
    // excitation.
    sum = wrap_sub(wrap_shl(st.out_buf[i], 12), sum);
    s_ltp[i] = sat16(rnd(sum, 12));
  }
  // The reciprocal of the Q16 gain in Q30, so multiplying by a sample and dropping 16 bits gives
  // Q14. The gain must not be zero, as inv_q divides by it.
  std::int32_t inv_gain_q30 = inv_q(plc.prev_gain_q16[1], 46);
  inv_gain_q30 = std::min(inv_gain_q30, std::numeric_limits<std::int32_t>::max() >> 1);
  for (std::size_t i = idx + order; i < ltp_mem; ++i) s_ltp_q14[i] = mul_wb(inv_gain_q30, s_ltp[i]);

  // Pitch repetition plus noise, one subframe at a time.
  for (std::size_t k = 0; k < shape.nb_subfr; ++k) {
    // The offset of 2 centres the five taps on the sample one lag back, which pred[-2] addresses.
    const std::int32_t* pred = s_ltp_q14.data() + buf_idx - static_cast<std::size_t>(lag) + 2;
    for (std::size_t i = 0; i < shape.subfr_length; ++i) {
      std::int32_t p = 2;
      p = wrap_add(p, mul_wb(pred[0], b_q14[0]));
      p = wrap_add(p, mul_wb(pred[-1], b_q14[1]));
      p = wrap_add(p, mul_wb(pred[-2], b_q14[2]));
      p = wrap_add(p, mul_wb(pred[-3], b_q14[3]));
      p = wrap_add(p, mul_wb(pred[-4], b_q14[4]));
      ++pred;
      rand_seed = rand_next(rand_seed);
      const std::int32_t r = (rand_seed >> 25) & kRandBufMask;
      // The sum is in Q12, and the shift by 2 returns it to Q14. The value goes into the buffer
      // that pred reads, so lags shorter than a subframe repeat samples made in this loop.
      s_ltp_q14[buf_idx] = wrap_shl(wrap_add(p, mul_wb(rand_ptr[r], rand_scale_q14)), 2);
      ++buf_idx;
    }
    for (auto& b : b_q14) b = static_cast<std::int16_t>((harm_gain_q15 * b) >> 15);
    // An inactive frame keeps its noise level.
    if (st.prev_signal_type != 0) rand_scale_q14 = static_cast<std::int16_t>((rand_scale_q14 * rand_gain_q15) >> 15);
    // The lag drifts by about one percent per subframe, from 100 to nearly 101, which avoids a
    // rigid repetition. The cap of 18 ms keeps it within the history.
    plc.pitch_l_q8 = wrap_add(plc.pitch_l_q8, mul_wb(plc.pitch_l_q8, kPitchDrift));
    plc.pitch_l_q8 = std::min<std::int32_t>(plc.pitch_l_q8, static_cast<std::int32_t>(kMaxPitchLagMs * shape.fs_khz) << 8);
    lag = rnd(plc.pitch_l_q8, 8);
  }

  // LPC synthesis, continuing the decoder's filter state.
  std::int32_t* lpc_buf = s_ltp_q14.data() + ltp_mem - 16;
  std::copy(st.s_lpc.begin(), st.s_lpc.end(), lpc_buf);
  for (std::size_t i = 0; i < fl; ++i) {
    // Starting at half the order offsets the downward rounding of the products.
    std::int32_t p = static_cast<std::int32_t>(order >> 1);
    for (std::size_t j = 0; j < order; ++j) p = wrap_add(p, mul_wb(lpc_buf[16 + i - j - 1], a_q12[j]));
    lpc_buf[16 + i] = add_sat(lpc_buf[16 + i], shl_sat(p, 4));
    frame[i] = sat16(rnd(mul_ww(lpc_buf[16 + i], prev_gain_q10[1]), 8));
  }
  std::copy_n(lpc_buf + fl, 16, st.s_lpc.begin());

  plc.rand_seed = rand_seed;
  plc.rand_scale_q14 = rand_scale_q14;
  st.lag_prev = lag;
  // Counted at the end, because the fade choice and the first-loss branch above need the number of
  // earlier losses.
  ++st.loss_cnt;
}

void comfort_noise(SilkChannelState& st, const FrameShape& shape, std::span<const std::int16_t> prev_nlsf_q15,
                   std::span<const std::int32_t> gains_q16, std::span<std::int16_t> frame) {
  auto& cng = st.cng;
  const std::size_t order = shape.lpc_order;
  if (cng.fs_khz != shape.fs_khz) {
    // After a rate change the NLSF values are spread evenly, which describes a flat spectrum. For
    // order 10 the step is 2978.
    const std::int32_t step = 32767 / static_cast<std::int32_t>(order + 1);
    std::int32_t acc = 0;
    for (std::size_t i = 0; i < order; ++i) {
      acc += step;
      cng.smth_nlsf_q15[i] = static_cast<std::int16_t>(acc);
    }
    cng.smth_gain_q16 = 0;
    cng.rand_seed = 3176576;
    cng.fs_khz = shape.fs_khz;
  }
  // The background is learned from decoded inactive frames alone. Each moves the NLSF average
  // about a quarter of the way: from 1000 towards 2000 it becomes 1249.
  if (st.loss_cnt == 0 && st.prev_signal_type == 0) {
    for (std::size_t i = 0; i < order; ++i) {
      cng.smth_nlsf_q15[i] = static_cast<std::int16_t>(
          cng.smth_nlsf_q15[i] + mul_wb(static_cast<std::int32_t>(prev_nlsf_q15[i]) - cng.smth_nlsf_q15[i], 16348));
    }
    std::int32_t max_gain = 0;
    std::size_t subfr = 0;
    for (std::size_t i = 0; i < shape.nb_subfr; ++i) {
      if (gains_q16[i] > max_gain) {
        max_gain = gains_q16[i];
        subfr = i;
      }
    }
    const std::size_t sl = shape.subfr_length;
    // Makes room at the front for the loudest subframe. The ranges overlap and move upwards, so
    // the copy has to run from the end.
    std::copy_backward(cng.exc_buf_q14.begin(), cng.exc_buf_q14.begin() + static_cast<std::ptrdiff_t>((shape.nb_subfr - 1) * sl),
                       cng.exc_buf_q14.begin() + static_cast<std::ptrdiff_t>(shape.nb_subfr * sl));
    std::copy_n(st.exc_q14.begin() + static_cast<std::ptrdiff_t>(subfr * sl), sl, cng.exc_buf_q14.begin());
    for (std::size_t i = 0; i < shape.nb_subfr; ++i) {
      // A slower average, about 7 percent per subframe.
      cng.smth_gain_q16 += mul_wb(gains_q16[i] - cng.smth_gain_q16, 4634);
    }
  }
  // A decoded frame gets no noise added, and the next loss starts from a cleared filter.
  if (st.loss_cnt == 0) {
    std::fill_n(cng.synth_state.begin(), order, 0);
    return;
  }
  std::int32_t gain_q16 = mul_ww(st.plc.rand_scale_q14, st.plc.prev_gain_q16[1]);
  // Large gains are shifted down before squaring, so that neither square nor the shift by 5
  // overflows; small ones keep their precision in the other branch.
  if (gain_q16 >= (1 << 21) || cng.smth_gain_q16 > (1 << 23)) {
    const auto tt = [](std::int32_t a, std::int32_t b) { return (a >> 16) * (b >> 16); };
    gain_q16 = tt(gain_q16, gain_q16);
    gain_q16 = wrap_sub(tt(cng.smth_gain_q16, cng.smth_gain_q16), wrap_shl(gain_q16, 5));
    gain_q16 = wrap_shl(sqrt_approx(gain_q16), 16);
  } else {
    gain_q16 = mul_ww(gain_q16, gain_q16);
    // The smoothed power minus twice the power of the noise conceal already added. Four of the
    // five shifts make up for that gain being in Q14 rather than Q16. A negative difference gives
    // a root of 0, so no noise is added.
    gain_q16 = wrap_sub(mul_ww(cng.smth_gain_q16, cng.smth_gain_q16), wrap_shl(gain_q16, 5));
    gain_q16 = wrap_shl(sqrt_approx(gain_q16), 8);
  }
  const std::int32_t gain_q10 = gain_q16 >> 6;

  const std::size_t length = frame.size();
  std::array<std::int32_t, 16 + 320> sig{};
  // The mask is halved until it does not exceed the frame length: 80 samples lead to 63. The draws
  // thus stay near the front of the buffer, where the newest excitation lies.
  std::int32_t mask = 255;
  while (mask > static_cast<std::int32_t>(length)) mask >>= 1;
  std::int32_t seed = cng.rand_seed;
  for (std::size_t i = 0; i < length; ++i) {
    seed = rand_next(seed);
    sig[16 + i] = cng.exc_buf_q14[static_cast<std::size_t>((seed >> 24) & mask)];
  }
  cng.rand_seed = seed;
  std::array<std::int16_t, 16> a_q12{};
  lpc::nlsf_to_lpc(a_q12, cng.smth_nlsf_q15, order);
  std::copy(cng.synth_state.begin(), cng.synth_state.end(), sig.begin());
  for (std::size_t i = 0; i < length; ++i) {
    std::int32_t p = static_cast<std::int32_t>(order >> 1);
    for (std::size_t j = 0; j < order; ++j) p = wrap_add(p, mul_wb(sig[16 + i - j - 1], a_q12[j]));
    sig[16 + i] = add_sat(sig[16 + i], shl_sat(p, 4));
    // The noise is added to what the frame holds already, so conceal must have filled it.
    frame[i] = sat16(static_cast<std::int32_t>(frame[i]) + sat16(rnd(mul_ww(sig[16 + i], gain_q10), 8)));
  }
  std::copy_n(sig.begin() + static_cast<std::ptrdiff_t>(length), 16, cng.synth_state.begin());
}

void glue_frames(SilkChannelState& st, std::span<std::int16_t> frame) {
  auto& plc = st.plc;
  const std::size_t length = frame.size();
  if (st.loss_cnt != 0) {
    // The concealed energy is kept for comparison with the first decoded frame after the loss.
    sum_sqr_shift(plc.conc_energy, plc.conc_energy_shift, frame.data(), length);
    plc.last_frame_lost = true;
    return;
  }
  if (plc.last_frame_lost) {
    std::int32_t energy;
    int shift;
    sum_sqr_shift(energy, shift, frame.data(), length);
    // Brings both energies to the larger shift before they are compared.
    if (shift > plc.conc_energy_shift) {
      plc.conc_energy >>= shift - plc.conc_energy_shift;
    } else if (shift < plc.conc_energy_shift) {
      energy >>= plc.conc_energy_shift - shift;
    }
    // Fades in just when the decoded frame is louder than the concealed one; a quieter frame
    // passes unchanged.
    if (energy > plc.conc_energy) {
      const int lz = std::countl_zero(static_cast<std::uint32_t>(plc.conc_energy)) - 1;
      plc.conc_energy = wrap_shl(plc.conc_energy, lz);
      energy >>= std::max(24 - lz, 0);
      // The energy ratio in Q24. Its root is Q12, so the shift by 4 gives a Q16 gain: a ratio of
      // 1/4 starts the fade at 32768, or 0.5.
      const std::int32_t frac_q24 = plc.conc_energy / std::max(energy, 1);
      std::int32_t gain_q16 = sqrt_approx(frac_q24) << 4;
      std::int32_t slope_q16 = ((1 << 16) - gain_q16) / static_cast<std::int32_t>(length);
      // Four times the slope, so the gain reaches 1.0 after about a quarter of the frame. Starting
      // at 0.5 with 320 samples, the slope is 408 and the loop ends after 81 samples, leaving the
      // rest as decoded.
      slope_q16 <<= 2;
      for (std::size_t i = 0; i < length; ++i) {
        frame[i] = static_cast<std::int16_t>(mul_wb(gain_q16, frame[i]));
        gain_q16 += slope_q16;
        if (gain_q16 > (1 << 16)) break;
      }
    }
  }
  plc.last_frame_lost = false;
}

}  // namespace opus_decoder::silk::plc
