#include "opus-decoder/celt/kiss_fft.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace opus_decoder::celt::kiss_fft {

namespace {

std::size_t pick_radix(std::size_t s) {
  if (s % 4 == 0) return 4;
  if (s % 2 == 0) return 2;
  if (s % 3 == 0) return 3;
  if (s % 5 == 0) return 5;
  return s;  // no radix: a direct transform of the whole size
}

}  // namespace

FftPlan::FftPlan(std::size_t n) : n_(n), twiddles_(n) {
  for (std::size_t k = 0; k < n; ++k) {
    const double phase = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    twiddles_[k] = {std::cos(phase), std::sin(phase)};
  }
  std::size_t s = n;
  while (s > 1) {
    const std::size_t r = pick_radix(s);
    radices_.push_back(r);
    s /= r;
  }
}

void FftPlan::forward(const Complex* input, Complex* output) const {
  if (n_ == 0) return;
  if (n_ == 1) {
    output[0] = input[0];
    return;
  }
  work(output, input, 1, 0);
}

// Decimation in time: the sub-transforms of every radix-th input land in
// consecutive blocks of `out`, then one butterfly pass combines them.
void FftPlan::work(Complex* out, const Complex* in, std::size_t stride, std::size_t stage) const {
  const std::size_t p = radices_[stage];
  const std::size_t m = n_ / stride / p;
  if (m == 1) {
    for (std::size_t q = 0; q < p; ++q) out[q] = in[q * stride];
  } else {
    for (std::size_t q = 0; q < p; ++q) work(out + q * m, in + q * stride, stride * p, stage + 1);
  }
  butterfly(out, stride, m, p);
}

namespace {

// Plain complex products: the library operator also handles infinities and
// NaNs, which cannot occur here, at a noticeable cost.
inline Complex mul(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
// i * a
inline Complex rot90(Complex a) { return {-a.imag(), a.real()}; }

}  // namespace

void FftPlan::butterfly(Complex* out, std::size_t stride, std::size_t m, std::size_t p) const {
  const Complex* tw = twiddles_.data();
  switch (p) {
    case 2: {
      Complex* a = out;
      Complex* b = out + m;
      for (std::size_t u = 0; u < m; ++u) {
        const Complex t = mul(b[u], tw[u * stride]);
        b[u] = a[u] - t;
        a[u] += t;
      }
      return;
    }
    case 4: {
      for (std::size_t u = 0; u < m; ++u) {
        const Complex x0 = out[u];
        const Complex x1 = mul(out[u + m], tw[u * stride]);
        const Complex x2 = mul(out[u + 2 * m], tw[2 * u * stride]);
        const Complex x3 = mul(out[u + 3 * m], tw[3 * u * stride]);
        const Complex s02 = x0 + x2;
        const Complex d02 = x0 - x2;
        const Complex s13 = x1 + x3;
        const Complex d13 = rot90(x1 - x3);  // e^(-i pi/2) = -i: subtract i * (x1 - x3)
        out[u] = s02 + s13;
        out[u + m] = d02 - d13;
        out[u + 2 * m] = s02 - s13;
        out[u + 3 * m] = d02 + d13;
      }
      return;
    }
    case 3: {
      // e^(-2 pi i / 3) = -1/2 - i sqrt(3)/2
      const double s3 = -std::sqrt(3.0) / 2.0;
      for (std::size_t u = 0; u < m; ++u) {
        const Complex x0 = out[u];
        const Complex x1 = mul(out[u + m], tw[u * stride]);
        const Complex x2 = mul(out[u + 2 * m], tw[2 * u * stride]);
        const Complex sum = x1 + x2;
        const Complex diff = x1 - x2;
        const Complex mid{x0.real() - 0.5 * sum.real(), x0.imag() - 0.5 * sum.imag()};
        const Complex rot{-s3 * diff.imag(), s3 * diff.real()};  // i * s3 * diff
        out[u] = x0 + sum;
        out[u + m] = mid + rot;
        out[u + 2 * m] = mid - rot;
      }
      return;
    }
    case 5: {
      const double c1 = std::cos(2.0 * std::numbers::pi / 5.0);
      const double c2 = std::cos(4.0 * std::numbers::pi / 5.0);
      const double s1 = -std::sin(2.0 * std::numbers::pi / 5.0);
      const double s2 = -std::sin(4.0 * std::numbers::pi / 5.0);
      auto scale = [](double k, Complex a) { return Complex{k * a.real(), k * a.imag()}; };
      for (std::size_t u = 0; u < m; ++u) {
        const Complex x0 = out[u];
        const Complex x1 = mul(out[u + m], tw[u * stride]);
        const Complex x2 = mul(out[u + 2 * m], tw[2 * u * stride]);
        const Complex x3 = mul(out[u + 3 * m], tw[3 * u * stride]);
        const Complex x4 = mul(out[u + 4 * m], tw[4 * u * stride]);
        const Complex a14 = x1 + x4;
        const Complex d14 = x1 - x4;
        const Complex a23 = x2 + x3;
        const Complex d23 = x2 - x3;
        const Complex r1 = x0 + scale(c1, a14) + scale(c2, a23);
        const Complex r2 = x0 + scale(c2, a14) + scale(c1, a23);
        const Complex i1 = rot90(scale(s1, d14) + scale(s2, d23));
        const Complex i2 = rot90(scale(s2, d14) - scale(s1, d23));
        out[u] = x0 + a14 + a23;
        out[u + m] = r1 + i1;
        out[u + 4 * m] = r1 - i1;
        out[u + 2 * m] = r2 + i2;
        out[u + 3 * m] = r2 - i2;
      }
      return;
    }
    default: {
      // Direct transform of a size without a radix.
      const std::size_t s = m * p;
      std::vector<Complex> t(s);
      for (std::size_t u = 0; u < s; ++u) {
        Complex acc{};
        for (std::size_t q = 0; q < p; ++q) acc += mul(tw[stride * ((q * u) % s)], out[q * m + (u % m)]);
        t[u] = acc;
      }
      for (std::size_t u = 0; u < s; ++u) out[u] = t[u];
      return;
    }
  }
}

std::vector<Complex> widen_input(std::span<const float> input, std::size_t n) {
  std::vector<Complex> out(n);
  for (std::size_t j = 0; j < n; ++j) out[j] = {input[2 * j], input[2 * j + 1]};
  return out;
}

void kiss_fft(std::span<const float> input, std::span<float> output, std::size_t n) {
  if (input.size() < 2 * n || output.size() < 2 * n) {
    std::fputs("assertion failed: input.len() >= 2 * n && output.len() >= 2 * n\n", stderr);
    std::abort();
  }
  const FftPlan plan(n);
  const std::vector<Complex> in = widen_input(input, n);
  std::vector<Complex> out(n);
  plan.forward(in.data(), out.data());
  for (std::size_t k = 0; k < n; ++k) {
    output[2 * k] = static_cast<float>(out[k].real());
    output[2 * k + 1] = static_cast<float>(out[k].imag());
  }
}

}  // namespace opus_decoder::celt::kiss_fft
