#pragma once
// Complex FFT of the sizes the inverse MDCT needs: 480 points and its
// halvings down to 60. Single precision, with the factor order, twiddles and
// butterfly arithmetic of the reference decoder, so that decoded audio is
// bit-exact with it (loss concealment extrapolates from the decoded history,
// where small differences grow).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace opus_decoder::celt::kiss_fft {

struct Cpx {
  float r;
  float i;
};

inline constexpr std::size_t kMaxSize = 480;
inline constexpr std::size_t kMaxShift = 3;

// The forward transform of 480 >> shift points.
class Fft {
public:
  explicit Fft(std::size_t shift);

  [[nodiscard]] std::size_t size() const { return n_; }
  // Slot of input j in the transform's in-place buffer.
  [[nodiscard]] std::span<const std::int16_t> bitrev() const { return {bitrev_.data(), n_}; }
  // Unscaled forward DFT in place of size() values stored in bitrev() order:
  // data[k] becomes sum_j x[j] e^(-2 pi i j k / size()).
  void transform(Cpx* data) const;

private:
  struct Stage {
    int radix = 0;
    std::size_t m = 0;   // butterfly span
    std::size_t n = 0;   // butterfly groups
    std::size_t mm = 0;  // distance between groups
    std::size_t twiddles = 0;  // offset into stage_tw_
    Cpx ya{};            // w^(m fstride) and w^(2 m fstride): radix 3 and 5
    Cpx yb{};
  };

  std::size_t n_;
  std::size_t shift_;
  std::size_t stages_ = 0;
  std::array<int, 16> factors_{};  // radix, then the remaining length, per stage
  std::array<std::int16_t, kMaxSize> bitrev_{};
  std::array<Stage, 8> stage_{};
  std::vector<Cpx> stage_tw_;
};

}  // namespace opus_decoder::celt::kiss_fft
