#pragma once
// Inverse MDCT with windowed overlap-add, through a complex FFT of a quarter
// of the transform size, in the reference decoder's arithmetic.
#include <cstddef>
#include <span>

#include "base/error.hpp"
#include "opus-decoder/celt/kiss_fft.hpp"

namespace opus_decoder::celt::mdct {

class Mdct {
public:
  // n: MDCT size (twice the samples one block produces: 1920, 960, 480 or
  // 240); overlap: window length.
  Mdct(std::size_t n, std::size_t overlap);

  [[nodiscard]] std::size_t n() const { return n_; }
  [[nodiscard]] std::size_t overlap() const { return overlap_; }

  // input: the n/2 coefficients of one block; output: from the block's first
  // sample, at least overlap + n/2 values, whose first overlap/2 hold the
  // previous block's tail. Leaves n/2 finished samples followed by this
  // block's tail of overlap/2 values.
  base::Result<void> backward(std::span<const float> input, std::span<const float> window,
                              std::span<float> output) const;

private:
  std::size_t n_;
  std::size_t overlap_;
  const float* trig_;  // n/2 values, cos(2 pi (i + 1/8) / n)
  const kiss_fft::Fft* fft_;
};

}  // namespace opus_decoder::celt::mdct
