// The SILK building blocks on the values where their arithmetic has edges.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "opus-decoder/silk/core.hpp"
#include "opus-decoder/silk/indices.hpp"
#include "opus-decoder/silk/lpc.hpp"
#include "opus-decoder/silk/nlsf.hpp"
#include "opus-decoder/silk/pitch.hpp"
#include "opus-decoder/silk/plc.hpp"
#include "opus-decoder/silk/resampler.hpp"
#include "opus-decoder/silk/stereo.hpp"
#include "opus-decoder/tables.hpp"

namespace opus_decoder::silk {
namespace silk_parts_test {

TEST(SilkGains, Dequantisation) {
  struct Case {
    std::array<std::int8_t, 4> indices;
    std::int8_t prev;
    bool conditional;
    std::size_t nb_subfr;
    std::int8_t prev_after;
    std::int32_t first_gain;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 30, false, 1, 14, 0},     // independent index 20 below the previous: previous - 16
      {{30, 0, 0, 0}, 10, true, 1, 44, 0},     // delta 30 on 10: 2 * 30 - 16
      {{20, 0, 0, 0}, 10, true, 1, 26, 0},     // delta 20 on 10: 10 + 20 - 4
      {{0, 0, 0, 0}, 0, false, 1, 0, 81920},   // index 0
      {{63, 40, 0, 0}, 63, false, 2, 63, 0},   // clamped at 63
      {{0, 0, 0, 0}, 5, true, 1, 1, 0},        // 5 + 0 - 4
      {{0, 0, 0, 0}, 2, true, 1, 0, 81920},    // clamped at 0
  };
  for (const auto& c : cases) {
    std::int8_t prev = c.prev;
    const auto g = gain::dequantize_gains(c.indices, prev, c.conditional, c.nb_subfr);
    EXPECT_EQ(prev, c.prev_after);
    if (c.first_gain != 0) {
      EXPECT_EQ(g[0], c.first_gain);
    }
    for (std::size_t k = c.nb_subfr; k < 4; ++k) EXPECT_EQ(g[k], 0);
  }
  std::int8_t prev = 7;
  EXPECT_EQ(gain::dequantize_gains(std::array<std::int8_t, 4>{}, prev, false, 0), (std::array<std::int32_t, 4>{}));
  EXPECT_EQ(prev, 7);
}

TEST(SilkPitch, LagsAreClampedToTheRateRange) {
  struct Case {
    std::int32_t lag_index, contour;
    std::uint32_t fs_khz;
    std::size_t nb_subfr;
    std::array<std::int32_t, 4> lags;
  };
  const Case cases[] = {
      {255, 32, 16, 4, {288, 288, 285, 280}},  // 287 + 8, 287 + 3 clamped; 287 - 2, 287 - 7
      {-40, 0, 8, 4, {16, 16, 16, 16}},
      {10, 1, 8, 4, {28, 27, 26, 25}},
      {10, 0, 12, 2, {34, 34, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto lags = pitch::decode_pitch_lags(c.lag_index, c.contour, c.fs_khz, c.nb_subfr);
    EXPECT_EQ(lags, c.lags) << c.lag_index << " " << c.contour;
  }
}

TEST(SilkNlsf, ZeroResidualGivesTheStageOneVectorStabilised) {
  const auto& cb = nlsf::nb_mb_codebook();
  std::array<std::int8_t, 17> idx{};
  idx[0] = 3;
  std::array<std::int16_t, 16> out{};
  nlsf::decode_nlsf(out, idx, cb);
  for (std::size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(out[k], tables::nlsf_nb_mb_cb1_nlsf_q8[3 * 10 + k] * 128) << k;
  }
  // Crossed and clustered values come out ascending with the minimum spacing.
  std::array<std::int16_t, 16> v{30000, 100, 5000, 5001, 5002, 5003, 9000, 9000, 20000, 32767};
  nlsf::stabilize(v, tables::nlsf_nb_mb_delta_min_q15.data(), 10);
  const auto* d = tables::nlsf_nb_mb_delta_min_q15.data();
  EXPECT_GE(v[0], d[0]);
  for (std::size_t i = 1; i < 10; ++i) EXPECT_GE(v[i] - v[i - 1], d[i]) << i;
  EXPECT_LE(v[9], 32768 - d[10]);
}

TEST(SilkLpc, ConvertedFiltersAreStable) {
  // Stage-1 vectors of both codebooks, plus a tightly packed set that needs bandwidth expansion.
  for (int s = 0; s < 32; ++s) {
    std::array<std::int16_t, 16> nlsf{};
    for (std::size_t k = 0; k < 16; ++k) nlsf[k] = static_cast<std::int16_t>(tables::nlsf_wb_cb1_nlsf_q8[s * 16 + k] * 128);
    std::array<std::int16_t, 16> a{};
    lpc::nlsf_to_lpc(a, nlsf, 16);
    EXPECT_TRUE(lpc::is_stable(a, 16)) << s;
  }
  std::array<std::int16_t, 16> packed{};
  for (std::size_t k = 0; k < 10; ++k) packed[k] = static_cast<std::int16_t>(1000 + 250 * k);
  std::array<std::int16_t, 16> a{};
  lpc::nlsf_to_lpc(a, packed, 10);
  EXPECT_TRUE(lpc::is_stable(a, 10));
  // A filter with DC gain above 4095 is unstable by definition.
  std::array<std::int16_t, 16> dc{};
  dc[0] = 4096;
  EXPECT_FALSE(lpc::is_stable(dc, 10));
}

TEST(SilkStereo, WeightsAndUnmixing) {
  // Zero weights: the side passes unchanged; left saturates, right is mid - side.
  stereo::StereoUnmixState st;
  std::vector<std::int16_t> mid(160, 32767), side(160, 32767);
  stereo::unmix_mid_side(st, mid, side, {0, 0}, 16);
  EXPECT_EQ(mid[0], 0);  // the first output is the zero history
  EXPECT_EQ(mid[1], 32767);
  EXPECT_EQ(side[1], 0);
  EXPECT_EQ(st.mid_history[1], 32767);
  EXPECT_EQ(st.pred_prev_q13, (std::array<std::int16_t, 2>{0, 0}));
  // The weights of a frame are kept for the next one.
  std::vector<std::int16_t> m2(160, 100), s2(160, 0);
  stereo::unmix_mid_side(st, m2, s2, {0, 1033}, 16);
  EXPECT_EQ(st.pred_prev_q13, (std::array<std::int16_t, 2>{0, 1033}));
}

TEST(SilkResampler, RatiosDelaysAndOutputCounts) {
  struct Case {
    std::uint32_t in_rate, out_rate;
    std::int32_t inv_ratio;  // 0: no interpolation (a copy or a plain 2x upsampler)
    std::size_t delay;
    std::size_t in, out;
  };
  const Case cases[] = {
      {8000, 48000, 21846, 0, 80, 480},   {12000, 48000, 32768, 4, 240, 960}, {16000, 48000, 43691, 7, 320, 960},
      {16000, 24000, 87382, 7, 320, 480}, {12000, 16000, 98304, 4, 240, 320}, {8000, 24000, 43691, 0, 160, 480},
      {8000, 16000, 0, 2, 160, 320},      {12000, 24000, 0, 7, 240, 480},     {16000, 16000, 0, 12, 320, 320},
      {8000, 12000, 87382, 0, 160, 240},  {8000, 8000, 0, 4, 160, 160},       {12000, 12000, 0, 9, 240, 240},
      {16000, 8000, 0, 0, 320, 160},      {12000, 8000, 0, 0, 240, 160},      {16000, 12000, 0, 0, 320, 240},
  };
  for (const auto& c : cases) {
    SilkResampler r(c.in_rate, c.out_rate);
    EXPECT_EQ(r.inv_ratio_q16(), c.inv_ratio) << c.in_rate << " to " << c.out_rate;
    EXPECT_EQ(r.input_delay(), c.delay) << c.in_rate << " to " << c.out_rate;
    std::vector<std::int16_t> in(c.in, 1000), out(c.out + 10, 0);
    EXPECT_EQ(r.process(out, in), c.out) << c.in_rate << " to " << c.out_rate;
  }
  // A steady input comes out at the same level once the filters have settled.
  SilkResampler r(16000, 48000);
  std::vector<std::int16_t> in(320, 8000), out(960);
  for (int i = 0; i < 3; ++i) r.process(out, in);
  for (std::size_t i = 100; i < 960; ++i) EXPECT_NEAR(out[i], 8000, 40) << i;
  // At the internal rate the samples pass unchanged, only delayed.
  SilkResampler same(16000, 16000);
  std::vector<std::int16_t> pulse(320, 0), copy(320);
  pulse[0] = 1234;
  pulse[319] = -5;
  same.process(copy, pulse);
  for (std::size_t i = 0; i < 320; ++i) EXPECT_EQ(copy[i], i == 12 ? 1234 : 0) << i;
  std::fill(pulse.begin(), pulse.end(), std::int16_t{0});
  same.process(copy, pulse);
  EXPECT_EQ(copy[11], -5);
}

// Level and phase of a sine after the resampler, from a least-squares fit
// over the second half of the output.
struct SineFit {
  double gain_db;
  double delay_ms;
};
SineFit fit_sine(const std::vector<std::int16_t>& out, double freq, double rate, double amplitude) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t n = out.size() / 2; n < out.size(); ++n) {
    const double w = 2 * std::numbers::pi * freq * static_cast<double>(n) / rate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s, sc += s * c, cc += c * c, ys += out[n] * s, yc += out[n] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  return {20 * std::log10(std::hypot(a, b) / amplitude), -std::atan2(b, a) / (2 * std::numbers::pi * freq) * 1000};
}

TEST(SilkResampler, DownwardPairsKeepTheBandAndStopAliases) {
  struct Case {
    std::uint32_t in_rate, out_rate;
    double delay_ms;   // the path's delay, as at the other output rates
    double alias_hz;   // above the output's Nyquist frequency, folding into its top band
  };
  const Case cases[] = {{16000, 8000, 0.723, 4600}, {12000, 8000, 0.7336, 4600}, {16000, 12000, 0.7427, 6800}};
  for (const auto& c : cases) {
    const std::size_t frame = c.in_rate / 50;
    auto run = [&](double freq, std::size_t block) {
      SilkResampler r(c.in_rate, c.out_rate);
      std::vector<std::int16_t> in(frame * 15), out, piece(block * c.out_rate / c.in_rate);
      for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * std::numbers::pi * freq * i / c.in_rate)));
      }
      for (std::size_t at = 0; at < in.size(); at += block) {
        EXPECT_EQ(r.process(piece, std::span(in).subspan(at, block)), piece.size());
        out.insert(out.end(), piece.begin(), piece.end());
      }
      return out;
    };
    for (const double freq : {300.0, 1000.0, 2500.0}) {
      const SineFit f = fit_sine(run(freq, frame), freq, c.out_rate, 10000);
      EXPECT_NEAR(f.gain_db, 0.0, 0.2) << c.in_rate << " to " << c.out_rate << " at " << freq;
      // The phase gives the delay up to whole periods; 300 Hz has no ambiguity.
      const double period = 1000.0 / freq;
      EXPECT_NEAR(std::remainder(f.delay_ms - c.delay_ms, period), 0.0, 0.002)
          << c.in_rate << " to " << c.out_rate << " at " << freq;
    }
    const SineFit alias = fit_sine(run(c.alias_hz, frame), c.out_rate - c.alias_hz, c.out_rate, 10000);
    EXPECT_LT(alias.gain_db, -40.0) << c.in_rate << " to " << c.out_rate;
    // Blocks of one millisecond continue exactly as whole frames do.
    EXPECT_EQ(run(1000.0, c.in_rate / 1000), run(1000.0, frame)) << c.in_rate << " to " << c.out_rate;
  }
}

}  // namespace silk_parts_test
}  // namespace opus_decoder::silk
