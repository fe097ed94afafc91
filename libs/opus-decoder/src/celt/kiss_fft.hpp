#pragma once
// Complex FFT of the sizes the inverse MDCT needs (2^k x 3 x 5), computed in
// double precision.
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace opus_decoder::celt::kiss_fft {

using Complex = std::complex<double>;

// A precomputed transform of one size: its twiddles and radix plan.
class FftPlan {
public:
  explicit FftPlan(std::size_t n);

  [[nodiscard]] std::size_t size() const { return n_; }
  // Forward DFT of `input` (size() values) into `output` (size() values).
  // The two must not overlap.
  void forward(const Complex* input, Complex* output) const;

private:
  void work(Complex* out, const Complex* in, std::size_t stride, std::size_t stage) const;
  void butterfly(Complex* out, std::size_t stride, std::size_t m, std::size_t p) const;

  std::size_t n_;
  std::vector<Complex> twiddles_;     // e^(-2 pi i k / n)
  std::vector<std::size_t> radices_;  // outermost first
};

// Converts n interleaved single-precision pairs to double precision.
std::vector<Complex> widen_input(std::span<const float> input, std::size_t n);

// Forward complex DFT of n points, unscaled: output[k] = sum_j input[j] e^(-2 pi i j k / n).
// Both spans hold interleaved (re, im) pairs, at least 2n numbers each.
void kiss_fft(std::span<const float> input, std::span<float> output, std::size_t n);

}  // namespace opus_decoder::celt::kiss_fft
