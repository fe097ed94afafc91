#include "opus-decoder/silk/plc.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "opus-decoder/silk/fixed.hpp"

namespace opus_decoder::silk::plc {

void update(SilkChannelState& st, std::span<const std::int16_t> samples, const std::array<std::int32_t, 4>& gains,
            std::int32_t lag, std::span<const std::int32_t> lpc, std::size_t nb_subfr, std::size_t subfr_length,
            std::int32_t fs_khz, std::size_t order) {
  st.plc_lag = std::max(lag, 0);
  st.plc_gains_q16 = {};
  for (std::size_t k = 0; k < std::min<std::size_t>(nb_subfr, 4); ++k) {
    st.plc_gains_q16[k] = std::clamp(gains[k], 0, 65536);
  }
  st.plc_lpc_q12 = {};
  const std::size_t ncopy = std::min({order, std::size_t{16}, lpc.size()});
  std::copy_n(lpc.begin(), ncopy, st.plc_lpc_q12.begin());
  st.plc_nb_subfr = nb_subfr;
  st.plc_subfr_length = subfr_length;
  st.plc_fs_khz = fs_khz;
  st.plc_lpc_order = std::min<std::size_t>(order, 16);
  st.history.assign(samples.begin(), samples.end());
}

void update(SilkChannelState& st, const PlcFrameInfo& info, std::span<const std::int32_t> lpc, std::size_t nb_subfr,
            std::size_t subfr_length, std::int32_t fs_khz, std::size_t order) {
  update(st, info.samples, info.gains, info.lag, lpc, nb_subfr, subfr_length, fs_khz, order);
}

void conceal_frame(SilkChannelState& st, std::span<std::int16_t> out, std::size_t n, std::uint32_t loss_count) {
  std::size_t len = 0;
  const bool overflow = __builtin_mul_overflow(st.plc_nb_subfr, st.plc_subfr_length, &len);
  const std::size_t order = std::min<std::size_t>(st.plc_lpc_order, 16);
  if (overflow || order == 0 || len == 0 || n != len || out.size() < n || len > 320) {
    std::fill_n(out.begin(), std::min(n, out.size()), std::int16_t{0});
    return;
  }
  const std::int64_t atten_q16 =
      loss_count == 0 ? 65536 : ((10 - static_cast<std::int64_t>(std::min<std::uint32_t>(loss_count, 9))) * 65536 * 429496730LL) >> 32;
  const std::int64_t noise_amp =
      (static_cast<std::int64_t>(std::max(st.plc_fs_khz, 1)) * 3072 * st.plc_noise_gain_q14) >> 14;

  // The filter runs in the decoder's own excitation domain (before the
  // subframe gain), so that its state continues the decoded frames' state and
  // the next decoded frame continues from it; the last gain scales the output.
  const std::int32_t gain_q16 = st.prev_gain_q16 > 0 ? st.prev_gain_q16 : 65536;
  const std::int32_t inv_gain_q31 = inv_q(gain_q16, 47);
  const std::int32_t gain_q10 = gain_q16 >> 6;

  // Pitch source: the history's residual (the history re-whitened with the
  // last LPC filter, over its periodic extension), in the excitation domain.
  const std::size_t h = st.history.size();
  std::vector<std::int32_t> residual(h);
  for (std::size_t m = 0; m < h; ++m) {
    std::int32_t sum = wrap_shl(st.history[m], 12);
    for (std::size_t j = 0; j < order; ++j) {
      const std::size_t back = (m + h * 17 - 1 - j) % h;
      sum = wrap_sub(sum, wrap_mul(st.history[back], static_cast<std::int16_t>(st.plc_lpc_q12[j])));
    }
    residual[m] = mul_wb(inv_gain_q31, sat16(rnd(sum, 12))) >> 1;
  }

  std::int32_t work[336] = {};
  std::copy_n(st.s_lpc.begin(), order, work);
  for (std::size_t f = 0; f < st.plc_nb_subfr; ++f) {
    const std::int64_t g = std::min<std::int32_t>(st.plc_gains_q16[std::min<std::size_t>(f, 3)], 16384);
    for (std::size_t i = 0; i < st.plc_subfr_length; ++i) {
      const std::size_t idx = f * st.plc_subfr_length + i;
      std::int64_t pitch = 0;
      if (st.plc_lag > 0 && h > 0) {
        const std::int64_t pos = static_cast<std::int64_t>(idx) - st.plc_lag;
        const std::int64_t m = ((pos % static_cast<std::int64_t>(h)) + static_cast<std::int64_t>(h)) %
                               static_cast<std::int64_t>(h);
        pitch = (residual[static_cast<std::size_t>(m)] * g) >> 14;
      }
      st.plc_seed = wrap_add(wrap_mul(196314165, st.plc_seed), 907633515);
      const std::int64_t noise = ((static_cast<std::int64_t>(st.plc_seed >> 16)) * noise_amp) >> 16;
      const std::int32_t exc = sat32(noise + pitch);
      std::int64_t pred = static_cast<std::int64_t>(order >> 1);
      for (std::size_t j = 0; j < order; ++j) {
        pred += mul_wb(work[order + idx - 1 - j], st.plc_lpc_q12[j]);
      }
      const std::int32_t pred14 = sat32(pred * 16);
      const std::int32_t v = sat32((static_cast<std::int64_t>(add_sat(exc, pred14)) * atten_q16) >> 16);
      work[order + idx] = v;
      out[idx] = sat16(rnd(mul_w(v, gain_q10), 8));
    }
  }
  // Never louder than the frame it continues: a growing pitch loop or a
  // filter near instability would otherwise build up over a long loss.
  double e_out = 0, e_hist = 0;
  for (std::size_t i = 0; i < len; ++i) e_out += static_cast<double>(out[i]) * out[i];
  for (std::int16_t v : st.history) e_hist += static_cast<double>(v) * v;
  if (h > 0) e_hist = e_hist * static_cast<double>(len) / static_cast<double>(h);
  if (e_out > e_hist) {
    const double g = e_out > 0 ? std::sqrt(e_hist / e_out) : 0.0;
    const auto g_q16 = static_cast<std::int64_t>(g * 65536.0);
    for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<std::int16_t>((out[i] * g_q16) >> 16);
    for (std::size_t i = 0; i < len + order; ++i) work[i] = static_cast<std::int32_t>((work[i] * g_q16) >> 16);
  }
  std::copy_n(work + len, order, st.s_lpc.begin());
  st.history.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
  st.plc_noise_gain_q14 = static_cast<std::int32_t>((static_cast<std::int64_t>(st.plc_noise_gain_q14) * 16220) >> 14);
}

}  // namespace opus_decoder::silk::plc
