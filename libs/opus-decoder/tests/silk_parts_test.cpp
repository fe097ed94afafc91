// The SILK building blocks on the values where their arithmetic has edges.
#include <gtest/gtest.h>

#include <array>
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

}  // namespace silk_parts_test
}  // namespace opus_decoder::silk
