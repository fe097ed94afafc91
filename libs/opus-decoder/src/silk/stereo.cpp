/*
 * Reads the stereo predictor of a SILK frame from the range coder and uses it to turn decoded mid
 * and side signals into left and right. The decoded weights go to the unmixer, which adds the part
 * of side predicted from mid before taking sum and difference. StereoUnmixState carries the last
 * two samples of each signal and the last weights between calls, so frames must be unmixed in
 * order.
 */
#include "opus-decoder/silk/stereo.hpp"

#include <cstdlib>
#include <vector>

#include "opus-decoder/silk/fixed.hpp"
#include "opus-decoder/tables.hpp"

namespace opus_decoder::silk::stereo {

std::array<std::int32_t, 2> decode_prediction_weights(RangeDecoder& rd) {
  namespace t = tables;
  // One symbol carries both coarse indices in base 5: n = 13 gives 2 and 3.
  const int n = rd.decode_icdf(t::silk_stereo_pred_joint_iCDF, 8);
  const int ab[2] = {n / 5, n % 5};
  std::array<std::int32_t, 2> w{};
  for (int k = 0; k < 2; ++k) {
    const int i = rd.decode_icdf(t::silk_uniform3_iCDF, 8);
    const int j = rd.decode_icdf(t::silk_uniform5_iCDF, 8);
    const std::size_t idx = static_cast<std::size_t>(3 * ab[k] + i);
    const std::int32_t low = t::silk_stereo_pred_quant_Q13[idx];
    // 6554 / 65536 is about a tenth of the table interval, so the odd multiples 1 to 9 below land
    // mid-way in its five equal parts.
    const std::int32_t step = ((t::silk_stereo_pred_quant_Q13[idx + 1] - low) * 6554) >> 16;
    w[static_cast<std::size_t>(k)] = low + step * (2 * j + 1);
  }
  return {w[0] - w[1], w[1]};
}

bool decode_mid_only_flag(RangeDecoder& rd) { return rd.decode_icdf(tables::silk_stereo_only_code_mid_iCDF, 8) == 1; }

void unmix_mid_side(StereoUnmixState& st, std::span<std::int16_t> mid, std::span<std::int16_t> side,
                    std::array<std::int32_t, 2> pred_q13, std::uint32_t fs_khz) {
  if (mid.size() != side.size() || fs_khz == 0) std::abort();
  const std::size_t n = mid.size();
  std::int16_t x1[330];
  std::int16_t x2[330];
  std::vector<std::int16_t> big1, big2;
  std::int16_t* p1 = x1;
  std::int16_t* p2 = x2;
  if (n + 2 > 330) {
    big1.resize(n + 2);
    big2.resize(n + 2);
    p1 = big1.data();
    p2 = big2.data();
  }
  p1[0] = st.mid_history[0];
  p1[1] = st.mid_history[1];
  p2[0] = st.side_history[0];
  p2[1] = st.side_history[1];
  for (std::size_t i = 0; i < n; ++i) {
    p1[i + 2] = mid[i];
    p2[i + 2] = side[i];
  }
  // Must precede the loops below, which overwrite p1[n] and p2[n] with output.
  st.mid_history = {p1[n], p1[n + 1]};
  st.side_history = {p2[n], p2[n + 1]};

  const std::size_t interp = std::min<std::size_t>(n, 8 * fs_khz);
  // Q16 reciprocal of the 8 ms ramp: at 16 kHz, 65536 / 128 = 512, so a weight change of 1280
  // moves by 10 per sample.
  const std::int32_t denom = static_cast<std::int16_t>(65536 / static_cast<std::int32_t>(8 * fs_khz));
  std::int32_t w0 = st.pred_prev_q13[0];
  std::int32_t w1 = st.pred_prev_q13[1];
  const std::int32_t d0 = static_cast<std::int16_t>(pred_q13[0] - w0);
  const std::int32_t d1 = static_cast<std::int16_t>(pred_q13[1] - w1);
  const std::int32_t delta0 = (((d0 * denom) >> 15) + 1) >> 1;
  const std::int32_t delta1 = (((d1 * denom) >> 15) + 1) >> 1;

  auto sample = [&](std::size_t i, std::int32_t a, std::int32_t b) {
    // The 1-2-1 sum has gain 4, so shifting by 9 gives Q11; times a Q13 weight, shifted by 16,
    // that matches side's Q8.
    const std::int64_t s = static_cast<std::int64_t>(p1[i] + p1[i + 2] + 2 * p1[i + 1]) << 9;
    std::int64_t v = static_cast<std::int64_t>(p2[i + 1]) << 8;
    v += (s * a) >> 16;
    v += ((static_cast<std::int64_t>(p1[i + 1]) << 11) * b) >> 16;
    p2[i + 1] = sat16(rnd64(v, 8));
  };
  for (std::size_t i = 0; i < interp; ++i) {
    w0 += delta0;
    w1 += delta1;
    sample(i, static_cast<std::int16_t>(w0), static_cast<std::int16_t>(w1));
  }
  const std::int32_t f0 = static_cast<std::int16_t>(pred_q13[0]);
  const std::int32_t f1 = static_cast<std::int16_t>(pred_q13[1]);
  for (std::size_t i = interp; i < n; ++i) sample(i, f0, f1);
  st.pred_prev_q13 = {static_cast<std::int16_t>(pred_q13[0]), static_cast<std::int16_t>(pred_q13[1])};

  // Output is centred one sample back, so it starts with the previous call's last sample.
  for (std::size_t i = 1; i <= n; ++i) {
    const std::int32_t m = p1[i];
    const std::int32_t sd = p2[i];
    p1[i] = sat16(m + sd);
    p2[i] = sat16(m - sd);
  }
  for (std::size_t i = 0; i < n; ++i) {
    mid[i] = p1[i + 1];
    side[i] = p2[i + 1];
  }
}

}  // namespace opus_decoder::silk::stereo
