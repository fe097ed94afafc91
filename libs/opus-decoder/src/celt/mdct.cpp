#include "opus-decoder/celt/mdct.hpp"

#include <array>
#include <cmath>
#include <numbers>

namespace opus_decoder::celt::mdct {

namespace {
constexpr std::size_t kMaxQuarter = 480;
}

Mdct::Mdct(std::size_t n, std::size_t overlap)
    : n_(n), overlap_(overlap), quarter_(n / 4), trig_(n / 2), fft_(n / 4) {
  for (std::size_t i = 0; i < n / 2; ++i) {
    trig_[i] = static_cast<float>(
        std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.125) / static_cast<double>(n)));
  }
}

base::Result<void> Mdct::backward(std::span<const float> input, std::span<const float> window,
                                  std::span<float> output) const {
  const std::size_t n2 = n_ / 2;
  const std::size_t n4 = quarter_;
  const std::size_t ov = overlap_;
  if (output.size() < ov + n2 || input.size() != n2) return base::fail("mdct backward length mismatch");
  if (window.size() != ov) return base::fail("mdct backward window length mismatch");

  const float* t = trig_.data();
  // The transforms used here have at most 480 FFT points; larger ones take the heap.
  std::array<kiss_fft::Complex, kMaxQuarter> f_local;
  std::array<kiss_fft::Complex, kMaxQuarter> g_local;
  std::vector<kiss_fft::Complex> f_heap, g_heap;
  kiss_fft::Complex* f = f_local.data();
  kiss_fft::Complex* g = g_local.data();
  if (n4 > kMaxQuarter) {
    f_heap.resize(n4);
    g_heap.resize(n4);
    f = f_heap.data();
    g = g_heap.data();
  }

  // Pre-rotation (single precision, then widened).
  for (std::size_t k = 0; k < n4; ++k) {
    const float x1 = input[2 * k];
    const float x2 = input[n2 - 1 - 2 * k];
    const float re = x1 * t[k] - x2 * t[n4 + k];
    const float im = x1 * t[n4 + k] + x2 * t[k];
    f[k] = {re, im};
  }
  fft_.forward(f, g);

  float* out = output.data() + ov / 2;
  for (std::size_t k = 0; k < n4; ++k) {
    out[2 * k] = static_cast<float>(g[k].real());
    out[2 * k + 1] = static_cast<float>(g[k].imag());
  }

  // Post-rotation in place, working from both ends towards the middle.
  for (std::size_t i = 0; i < (n4 + 1) / 2; ++i) {
    float* a = out + 2 * i;
    float* b = out + n2 - 2 - 2 * i;
    const float re0 = a[1];
    const float im0 = a[0];
    const float re1 = b[1];
    const float im1 = b[0];
    a[0] = re0 * t[i] + im0 * t[n4 + i];
    b[1] = re0 * t[n4 + i] - im0 * t[i];
    b[0] = re1 * t[n4 - i - 1] + im1 * t[n2 - i - 1];
    a[1] = re1 * t[n2 - i - 1] - im1 * t[n4 - i - 1];
  }

  // Windowed overlap-add with the previous block's tail.
  const float* w = window.data();
  float* o = output.data();
  for (std::size_t i = 0; i < ov / 2; ++i) {
    const float x1 = o[ov - 1 - i];
    const float x2 = o[i];
    o[i] = x2 * w[ov - 1 - i] - x1 * w[i];
    o[ov - 1 - i] = x2 * w[i] + x1 * w[ov - 1 - i];
  }
  return {};
}

}  // namespace opus_decoder::celt::mdct
