#pragma once
// Float arithmetic of the CELT layer in the forms of the reference decoder:
// dot products and correlations summed in the order of its four-lane vector
// kernels, and its exponential and cosine. Its float output is what this
// decoder is checked against, and in loss concealment a different last bit
// can steer the pitch search or a long LPC recursion somewhere else.
#include <cmath>
#include <cstddef>

namespace opus_decoder::celt::mathops {

// 2^x, through the double-precision natural exponential.
inline float exp2(float x) { return static_cast<float>(std::exp(0.6931471805599453094 * static_cast<double>(x))); }

// cos(pi / 2 x), the angle formed in single precision.
inline float cos_norm(float x) { return static_cast<float>(std::cos(static_cast<double>(1.5707964f * x))); }

// 1 / sqrt(x).
inline float rsqrt(float x) { return 1.0f / std::sqrt(x); }

// Sum of x[i] * y[i]: four lane sums, folded as (l0 + l2) + (l1 + l3), then
// the remainder in order.
inline float inner_prod(const float* x, const float* y, std::size_t n) {
  float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  const std::size_t n4 = n & ~std::size_t{3};
  std::size_t i = 0;
  for (; i < n4; i += 4) {
    s0 += x[i] * y[i];
    s1 += x[i + 1] * y[i + 1];
    s2 += x[i + 2] * y[i + 2];
    s3 += x[i + 3] * y[i + 3];
  }
  float xy = (s0 + s2) + (s1 + s3);
  for (; i < n; ++i) xy += x[i] * y[i];
  return xy;
}

// The sums of x * y1 and x * y2, each as inner_prod forms it.
inline void dual_inner_prod(const float* x, const float* y1, const float* y2, std::size_t n, float& xy1,
                            float& xy2) {
  float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
  float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, b3 = 0.0f;
  const std::size_t n4 = n & ~std::size_t{3};
  std::size_t i = 0;
  for (; i < n4; i += 4) {
    a0 += x[i] * y1[i];
    a1 += x[i + 1] * y1[i + 1];
    a2 += x[i + 2] * y1[i + 2];
    a3 += x[i + 3] * y1[i + 3];
    b0 += x[i] * y2[i];
    b1 += x[i + 1] * y2[i + 1];
    b2 += x[i + 2] * y2[i + 2];
    b3 += x[i + 3] * y2[i + 3];
  }
  xy1 = (a0 + a2) + (a1 + a3);
  xy2 = (b0 + b2) + (b1 + b3);
  for (; i < n; ++i) {
    xy1 += x[i] * y1[i];
    xy2 += x[i] * y2[i];
  }
}

// sum[k] += x[j] * y[j + k] over j < len for k = 0..3, with the even taps in
// one running sum (that starts from sum) and the odd taps in another.
inline void xcorr_kernel(const float* x, const float* y, float sum[4], std::size_t len) {
  float a[4] = {sum[0], sum[1], sum[2], sum[3]};
  float b[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const std::size_t len4 = len & ~std::size_t{3};
  std::size_t j = 0;
  for (; j < len4; j += 4) {
    for (std::size_t k = 0; k < 4; ++k) a[k] += x[j] * y[j + k];
    for (std::size_t k = 0; k < 4; ++k) b[k] += x[j + 1] * y[j + 1 + k];
    for (std::size_t k = 0; k < 4; ++k) a[k] += x[j + 2] * y[j + 2 + k];
    for (std::size_t k = 0; k < 4; ++k) b[k] += x[j + 3] * y[j + 3 + k];
  }
  if (j < len) {
    for (std::size_t k = 0; k < 4; ++k) a[k] += x[j] * y[j + k];
    if (++j < len) {
      for (std::size_t k = 0; k < 4; ++k) b[k] += x[j] * y[j + k];
      if (++j < len) {
        for (std::size_t k = 0; k < 4; ++k) a[k] += x[j] * y[j + k];
      }
    }
  }
  for (std::size_t k = 0; k < 4; ++k) sum[k] = a[k] + b[k];
}

// xcorr[i] = sum over j < len of x[j] * y[i + j], for i < max_pitch.
inline void pitch_xcorr(const float* x, const float* y, float* xcorr, std::size_t len, std::size_t max_pitch) {
  const std::size_t groups = max_pitch & ~std::size_t{3};
  std::size_t i = 0;
  for (; i < groups; i += 4) {
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    xcorr_kernel(x, y + i, sum, len);
    for (std::size_t k = 0; k < 4; ++k) xcorr[i + k] = sum[k];
  }
  for (; i < max_pitch; ++i) xcorr[i] = inner_prod(x, y + i, len);
}

}  // namespace opus_decoder::celt::mathops
