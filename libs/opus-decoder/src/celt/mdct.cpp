#include "opus-decoder/celt/mdct.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace opus_decoder::celt::mdct {

namespace {

constexpr std::size_t kLargest = 1920;

// Shared by every decoder: the rotation tables of the four sizes one after
// the other, and the four FFTs.
struct Tables {
  std::array<float, kLargest / 2 + kLargest / 4 + kLargest / 8 + kLargest / 16> trig{};
  std::array<kiss_fft::Fft, 4> ffts{kiss_fft::Fft(0), kiss_fft::Fft(1), kiss_fft::Fft(2), kiss_fft::Fft(3)};

  Tables() {
    // The reference decoder computes these with a single-precision pi and
    // keeps them printed to eight significant digits.
    const float pi = 3.141592653f;
    std::size_t at = 0;
    for (std::size_t n = kLargest; n >= kLargest / 8; n /= 2) {
      for (std::size_t i = 0; i < n / 2; ++i) {
        const auto v = static_cast<float>(std::cos(2 * pi * (static_cast<double>(i) + .125) / static_cast<double>(n)));
        char buf[40];
        const auto printed = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::general, 8);
        std::from_chars(buf, printed.ptr, trig[at + i]);
      }
      at += n / 2;
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

Mdct::Mdct(std::size_t n, std::size_t overlap) : n_(n), overlap_(overlap) {
  std::size_t shift = 0;
  std::size_t at = 0;
  while (shift <= kiss_fft::kMaxShift && (kLargest >> shift) != n) {
    at += (kLargest >> shift) / 2;
    ++shift;
  }
  if (shift > kiss_fft::kMaxShift) {
    std::fputs("celt mdct: unsupported size\n", stderr);
    std::abort();
  }
  trig_ = tables().trig.data() + at;
  fft_ = &tables().ffts[shift];
}

base::Result<void> Mdct::backward(std::span<const float> input, std::span<const float> window,
                                  std::span<float> output) const {
  const std::size_t n2 = n_ / 2;
  const std::size_t n4 = n_ / 4;
  const std::size_t ov = overlap_;
  if (output.size() < ov + n2 || input.size() != n2) return base::fail("mdct backward length mismatch");
  if (window.size() != ov) return base::fail("mdct backward window length mismatch");

  const float* t = trig_;
  // Pre-rotation, stored straight into the FFT's input order; real and
  // imaginary parts swap because a forward FFT serves as the inverse.
  float* y = output.data() + ov / 2;
  const std::int16_t* rev = fft_->bitrev().data();
  for (std::size_t i = 0; i < n4; ++i) {
    const float x1 = input[2 * i];
    const float x2 = input[n2 - 1 - 2 * i];
    const auto r = static_cast<std::size_t>(rev[i]);
    y[2 * r + 1] = x2 * t[i] + x1 * t[n4 + i];
    y[2 * r] = x1 * t[i] - x2 * t[n4 + i];
  }
  fft_->transform(reinterpret_cast<kiss_fft::Cpx*>(y));

  // Post-rotation in place, working from both ends towards the middle.
  for (std::size_t i = 0; i < (n4 + 1) / 2; ++i) {
    float* a = y + 2 * i;
    float* b = y + n2 - 2 - 2 * i;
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
    o[i] = w[ov - 1 - i] * x2 - w[i] * x1;
    o[ov - 1 - i] = w[i] * x2 + w[ov - 1 - i] * x1;
  }
  return {};
}

}  // namespace opus_decoder::celt::mdct
