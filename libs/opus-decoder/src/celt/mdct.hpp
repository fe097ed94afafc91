#pragma once
// Inverse MDCT with windowed overlap-add, through a complex FFT of a quarter
// of the transform size.
#include <cstddef>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "opus-decoder/celt/kiss_fft.hpp"

namespace opus_decoder::celt::mdct {

class Mdct {
public:
  // n: MDCT size (twice the samples one block produces); overlap: window length.
  Mdct(std::size_t n, std::size_t overlap);

  [[nodiscard]] std::size_t n() const { return n_; }
  [[nodiscard]] std::size_t overlap() const { return overlap_; }
  [[nodiscard]] std::size_t quarter() const { return quarter_; }
  [[nodiscard]] std::span<const float> trig() const { return trig_; }

  // input: the n/2 coefficients of one block; output: from the block's first
  // sample, at least overlap + n/2 values, whose first overlap/2 hold the
  // previous block's tail. Leaves n/2 finished samples followed by this
  // block's tail of overlap/2 values.
  base::Result<void> backward(std::span<const float> input, std::span<const float> window,
                              std::span<float> output) const;

private:
  std::size_t n_;
  std::size_t overlap_;
  std::size_t quarter_;
  std::vector<float> trig_;  // cos(2 pi (i + 1/8) / n), i < n/2
  kiss_fft::FftPlan fft_;
};

}  // namespace opus_decoder::celt::mdct
