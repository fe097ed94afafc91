// The FFT against a direct DFT, and the inverse MDCT as a lapped orthogonal
// transform: its basis functions, overlap-added, are orthogonal within a block
// and across neighbouring blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "opus-decoder/celt/kiss_fft.hpp"
#include "opus-decoder/celt/mdct.hpp"
#include "opus-decoder/celt/mode.hpp"

namespace opus_decoder::celt {
namespace celt_mdct_test {

// Runs the transform of 480 >> shift points on `in` given in natural order.
std::vector<kiss_fft::Cpx> transform(std::size_t shift, const std::vector<kiss_fft::Cpx>& in) {
  // The transform works in place and expects its input reordered, so sample j is first stored at
  // slot bitrev[j]; the result comes out in natural order. The input must hold at least f.size()
  // values.
  const kiss_fft::Fft f(shift);
  std::vector<kiss_fft::Cpx> buf(f.size());
  for (std::size_t j = 0; j < f.size(); ++j) buf[static_cast<std::size_t>(f.bitrev()[j])] = in[j];
  f.transform(buf.data());
  return buf;
}

TEST(CeltFft, MatchesDirectDftForEverySize) {
  for (std::size_t shift = 0; shift <= kiss_fft::kMaxShift; ++shift) {
    const std::size_t n = kiss_fft::kMaxSize >> shift;
    std::vector<kiss_fft::Cpx> in(n);
    std::uint32_t seed = 7;
    for (auto& v : in) {
      seed = seed * 1664525u + 1013904223u;
      // The signed shift keeps the top 16 bits, -32768 to 32767, so the scaled values lie in [-1,
      // 1).
      v.r = static_cast<float>(static_cast<std::int32_t>(seed) >> 16) / 32768.0f;
      seed = seed * 1664525u + 1013904223u;
      v.i = static_cast<float>(static_cast<std::int32_t>(seed) >> 16) / 32768.0f;
    }
    const auto out = transform(shift, in);
    double worst = 0;
    for (std::size_t k = 0; k < n; ++k) {
      std::complex<double> acc{};
      for (std::size_t j = 0; j < n; ++j) {
        // Reducing j * k modulo n keeps the angle within one turn and so keeps the reference
        // precise: with n = 240, j = 100 and k = 7, 700 becomes 220. Neither side divides by n.
        const double ph = -2.0 * std::numbers::pi * static_cast<double>(j * k % n) / static_cast<double>(n);
        acc += std::complex<double>(in[j].r, in[j].i) * std::polar(1.0, ph);
      }
      worst = std::max(worst, std::abs(acc - std::complex<double>(out[k].r, out[k].i)));
    }
    // The allowed error grows with the square root of the size, about 2.2e-4 for 480 points.
    EXPECT_LT(worst, 1e-5 * std::sqrt(static_cast<double>(n))) << "n = " << n;
  }
}

// A unit impulse at sample 0 has the value 1 in each bin, which also shows that the transform
// applies no scaling.
TEST(CeltFft, ImpulseGivesFlatSpectrum) {
  std::vector<kiss_fft::Cpx> in(240, kiss_fft::Cpx{0.0f, 0.0f});
  in[0].r = 1.0f;
  const auto out = transform(1, in);
  for (std::size_t k = 0; k < 240; ++k) {
    EXPECT_FLOAT_EQ(out[k].r, 1.0f);
    EXPECT_NEAR(out[k].i, 0.0f, 1e-6f);
  }
}

TEST(CeltMdct, RejectsMismatchedLengthsWithoutWriting) {
  const mdct::Mdct m(240, 120);
  const auto& w = mode().window;
  struct Case {
    std::size_t input;
    std::size_t output;
    std::size_t window;
    const char* error;  // nullptr: accepted
  };
  // A transform of n = 240 with overlap 120 takes n / 2 = 120 coefficients and writes n / 2 +
  // overlap = 240 samples. In the row with 119 for both input and window, the input length is
  // reported, so it is checked before the window.
  const Case cases[] = {
      {120, 240, 120, nullptr},
      {120, 239, 120, "mdct backward length mismatch"},
      {121, 240, 120, "mdct backward length mismatch"},
      {119, 240, 119, "mdct backward length mismatch"},
      {120, 240, 119, "mdct backward window length mismatch"},
  };
  for (const Case& c : cases) {
    std::vector<float> in(c.input, 1.0f);
    std::vector<float> out(c.output, 5.0f);
    const auto r = m.backward(in, std::span<const float>(w).first(c.window), out);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), c.error);
      EXPECT_EQ(out, std::vector<float>(c.output, 5.0f));
    }
  }
}

TEST(CeltMdct, ZeroSpectrumAndTailGiveZeros) {
  const mdct::Mdct m(1920, 120);
  std::vector<float> in(960, 0.0f);
  // backward adds its overlap to what the buffer already holds, so the zero tail is as much a part
  // of this test as the zero spectrum.
  std::vector<float> out(960 + 120, 0.0f);
  ASSERT_TRUE(m.backward(in, mode().window, out));
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

// The output of coefficient k of block 0, once block 1 has overlap-added its
// tail: a basis function spanning n/2 + overlap samples.
std::vector<std::vector<double>> basis(const mdct::Mdct& m) {
  const std::size_t n2 = m.n() / 2;
  const std::size_t ov = m.overlap();
  std::vector<std::vector<double>> out;
  for (std::size_t k = 0; k < n2; ++k) {
    // Room for two blocks, the second starting n2 samples after the first. With n = 240 and
    // overlap 120 that is 360 samples, of which the first 240 are kept.
    std::vector<float> buf(2 * n2 + ov, 0.0f);
    std::vector<float> in(n2, 0.0f);
    in[k] = 1.0f;
    EXPECT_TRUE(m.backward(in, mode().window, std::span<float>(buf).first(n2 + ov)));
    std::fill(in.begin(), in.end(), 0.0f);
    // Block 1 carries no signal, but decoding it applies the window to the tail that block 0 left;
    // without this step the basis function would be unfinished.
    EXPECT_TRUE(m.backward(in, mode().window, std::span<float>(buf).subspan(n2, n2 + ov)));
    out.emplace_back(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n2 + ov));
  }
  return out;
}

TEST(CeltMdct, LappedBasisIsOrthogonal) {
  for (std::size_t n : {240u, 480u}) {
    const mdct::Mdct m(n, 120);
    const auto b = basis(m);
    const std::size_t n2 = n / 2;
    // Function 0 sets the scale: the others must have the same energy, and the errors are measured
    // relative to it.
    double norm0 = 0;
    for (double v : b[0]) norm0 += v * v;
    ASSERT_GT(norm0, 0.0);
    double worst_same = 0;
    double worst_next = 0;
    for (std::size_t j = 0; j < n2; ++j) {
      for (std::size_t k = 0; k < n2; ++k) {
        double same = 0;
        for (std::size_t t = 0; t < b[j].size(); ++t) same += b[j][t] * b[k][t];
        const double expected = j == k ? norm0 : 0.0;
        worst_same = std::max(worst_same, std::abs(same - expected) / norm0);
        // Block 1's functions are block 0's shifted by n/2.
        double next = 0;
        // Neighbouring functions only meet in the overlap. With n = 480 the functions are 360
        // samples long and shifted by 240, which leaves 120 products to sum.
        for (std::size_t t = n2; t < b[j].size(); ++t) next += b[j][t] * b[k][t - n2];
        worst_next = std::max(worst_next, std::abs(next) / norm0);
      }
    }
    EXPECT_LT(worst_same, 1e-4) << "n = " << n;
    EXPECT_LT(worst_next, 1e-4) << "n = " << n;
  }
}

}  // namespace celt_mdct_test
}  // namespace opus_decoder::celt
