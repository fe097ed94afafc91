#include "opus-decoder/celt/vq.hpp"

#include <array>

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "opus-decoder/celt/mathops.hpp"
#include "opus-decoder/tables.hpp"

namespace opus_decoder::celt {

namespace {

// U(n, k) for every dimension count and pulse count a band can have, built
// once by the same wrapping recurrence the codebook sizes are defined by:
// U(1, k) = 1 for k > 0, U(n + 1, k) = U(n, k) + U(n, k - 1) + U(n + 1, k - 1).
// V(n, k) = U(n, k) + U(n, k + 1).
constexpr int kMaxDims = 176;    // widest band of a 20 ms frame
constexpr int kMaxPulses = 128;  // largest pulse count of a pseudo-pulse count
constexpr int kRowLen = kMaxPulses + 2;

// Stored by pulse count, then dimension: decoding walks down the dimensions at
// a slowly falling pulse count, so its reads stay close together.
constexpr int kColLen = kMaxDims + 1;

struct UTable {
  std::vector<std::uint32_t> u;  // U(n, m) at m * kColLen + n
  UTable() : u(static_cast<std::size_t>(kRowLen * kColLen), 0) {
    for (int m = 1; m < kRowLen; ++m) at(1, m) = 1;
    for (int n = 1; n < kMaxDims; ++n) {
      at(n + 1, 0) = 0;
      for (int m = 1; m < kRowLen; ++m) at(n + 1, m) = at(n, m) + at(n, m - 1) + at(n + 1, m - 1);
    }
  }
  std::uint32_t& at(int n, int m) { return u[static_cast<std::size_t>(m * kColLen + n)]; }
  [[nodiscard]] std::uint32_t get(int n, int m) const { return u[static_cast<std::size_t>(m * kColLen + n)]; }
  // Column of pulse count m: entry n is U(n, m).
  [[nodiscard]] const std::uint32_t* col(int m) const { return u.data() + static_cast<std::size_t>(m * kColLen); }
};

const UTable& u_table() {
  // Never destroyed: a decoder thread still running while the process exits
  // would otherwise read the freed table.
  static const UTable& table = *new UTable;
  return table;
}

// The same sums by the row recurrence, for shapes outside the table.
PulseVector cwrs_decode_rows(RangeDecoder& dec, int n, int k, PulseVector out) {
  const auto kk = static_cast<std::size_t>(k);
  std::vector<std::uint32_t> u(kk + 2);
  u[0] = 0;
  u[1] = 1;
  for (std::size_t m = 2; m <= kk + 1; ++m) u[m] = static_cast<std::uint32_t>(2 * m - 1);
  for (int d = 2; d < n; ++d) {
    std::uint32_t prev_old = u[1];
    u[1] = 1;
    for (std::size_t m = 2; m <= kk + 1; ++m) {
      const std::uint32_t old = u[m];
      u[m] = old + prev_old + u[m - 1];
      prev_old = old;
    }
  }
  const std::uint32_t v = u[kk] + u[kk + 1];
  out.codebook_size = v;
  std::uint32_t i = dec.decode_uint(std::max(v, 2u));
  out.index = i;
  std::size_t left = kk;
  for (std::size_t j = 0; j < out.pulses.size(); ++j) {
    const std::uint32_t p = u[left + 1];
    const bool negative = i >= p;
    if (negative) i -= p;
    const std::size_t k0 = left;
    while (u[left] > i) --left;
    i -= u[left];
    const auto mag = static_cast<std::int32_t>(k0 - left);
    out.pulses[j] = negative ? -mag : mag;
    out.energy += mag * mag;
    std::uint32_t prev_old = u[0];
    u[0] = 0;
    for (std::size_t m = 1; m <= left + 1; ++m) {
      const std::uint32_t old = u[m];
      u[m] = old - prev_old - u[m - 1];
      prev_old = old;
    }
  }
  return out;
}

}  // namespace

namespace {

// The largest m <= left with u[m] <= i, for u rising from u[0] = 0. Four
// entries at a time are compared, so a pulse count is found without a
// mispredicted branch per pulse.
inline int step_down(const std::uint32_t* u, int left, std::uint32_t i) {
#if defined(__SSE2__)
  const __m128i bias = _mm_set1_epi32(static_cast<int>(0x80000000u));
  const __m128i key = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(i)), bias);
  while (left >= 3) {
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + left - 3)), bias);
    const int above = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(v, key)));
    static constexpr std::int8_t kCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const int count = kCount[above];
    left -= count;
    if (count < 4) return left;
  }
#endif
  while (u[left] > i) --left;
  return left;
}

// Decodes the codeword into out[0..n) and returns the sum of squares.
std::int32_t cwrs_decode_into(RangeDecoder& dec, int n, int k, std::int32_t* out, std::uint32_t* size,
                              std::uint32_t* index) {
  const UTable& t = u_table();
  const std::uint32_t v = t.get(n, k) + t.get(n, k + 1);
  *size = v;
  std::uint32_t i = dec.decode_uint(std::max(v, 2u));
  *index = i;
  std::int32_t energy = 0;
  int left = k;
  int j = 0;
  for (; j < n - 2 && left > 0; ++j) {
    const int dims = n - j;
    const int k0 = left;
    // The sign is as likely one way as the other: it is applied with masks
    // rather than a branch.
    std::uint32_t negative;
    if (left < dims) {
      // Fewer pulses than dimensions: most dimensions hold none, which two
      // neighbouring entries of the pulse-count columns tell.
      const std::uint32_t p = t.col(left)[dims];
      const std::uint32_t q = t.col(left + 1)[dims];
      if (p <= i && i < q) {
        i -= p;
        out[j] = 0;
        continue;
      }
      negative = 0u - static_cast<std::uint32_t>(i >= q);
      i -= q & negative;
      do {
        --left;
      } while (t.col(left)[dims] > i);
      i -= t.col(left)[dims];
    } else {
      // U(dims, m) = U(m, dims): the search over m reads one column.
      const std::uint32_t* u = t.col(dims);
      const std::uint32_t p = u[left + 1];
      negative = 0u - static_cast<std::uint32_t>(i >= p);
      i -= p & negative;
      left = step_down(u, left, i);
      i -= u[left];
    }
    const std::int32_t mag = k0 - left;
    const auto s = static_cast<std::int32_t>(negative);
    out[j] = (mag ^ s) - s;
    energy += mag * mag;
  }
  if (left == 0) {
    // No pulses left: the rest of the codeword is zeros (i is 0 here).
    std::fill(out + j, out + n, 0);
    return energy;
  }
  if (j == n - 2) {
    // Two dimensions left: U(2, m) = 2m - 1.
    const auto p = static_cast<std::uint32_t>(2 * left + 1);
    const bool negative = i >= p;
    if (negative) i -= p;
    const int k0 = left;
    left = static_cast<int>((i + 1) >> 1);
    if (left != 0) i -= static_cast<std::uint32_t>(2 * left - 1);
    const std::int32_t mag = k0 - left;
    out[j++] = negative ? -mag : mag;
    energy += mag * mag;
  }
  // The last dimension takes the remaining pulses, its sign in i.
  out[j] = i != 0 ? -left : left;
  energy += left * left;
  return energy;
}

}  // namespace

PulseVector cwrs_decode(RangeDecoder& dec, int n, int k) {
  PulseVector out;
  out.pulses.assign(static_cast<std::size_t>(std::max(n, 0)), 0);
  if (n <= 0 || k <= 0) return out;
  if (n > kMaxDims || k > kMaxPulses) return cwrs_decode_rows(dec, n, k, std::move(out));
  out.energy = cwrs_decode_into(dec, n, k, out.pulses.data(), &out.codebook_size, &out.index);
  return out;
}

namespace vq {

namespace {

void rotation_pass(float* v, int len, int d, float a, float b) {
  int j = 0;
#if defined(__SSE2__)
  // Four steps at once where they do not feed each other (d >= 4); each
  // lane computes what the scalar step does.
  const __m128 va = _mm_set1_ps(a);
  const __m128 vb = _mm_set1_ps(b);
  if (d >= 4) {
    for (; j + 4 <= len - d; j += 4) {
      const __m128 x1 = _mm_loadu_ps(v + j);
      const __m128 x2 = _mm_loadu_ps(v + j + d);
      _mm_storeu_ps(v + j + d, _mm_add_ps(_mm_mul_ps(va, x2), _mm_mul_ps(vb, x1)));
      _mm_storeu_ps(v + j, _mm_sub_ps(_mm_mul_ps(va, x1), _mm_mul_ps(vb, x2)));
    }
  }
#endif
  for (; j < len - d; ++j) {
    const float x1 = v[j];
    const float x2 = v[j + d];
    v[j + d] = a * x2 + b * x1;
    v[j] = a * x1 - b * x2;
  }
  j = len - 2 * d - 1;
#if defined(__SSE2__)
  if (d >= 4) {
    for (; j >= 3; j -= 4) {
      const __m128 x1 = _mm_loadu_ps(v + j - 3);
      const __m128 x2 = _mm_loadu_ps(v + j - 3 + d);
      _mm_storeu_ps(v + j - 3 + d, _mm_add_ps(_mm_mul_ps(va, x2), _mm_mul_ps(vb, x1)));
      _mm_storeu_ps(v + j - 3, _mm_sub_ps(_mm_mul_ps(va, x1), _mm_mul_ps(vb, x2)));
    }
  }
#endif
  for (; j >= 0; --j) {
    const float x1 = v[j];
    const float x2 = v[j + d];
    v[j + d] = a * x2 + b * x1;
    v[j] = a * x1 - b * x2;
  }
}

void spread_rotation(std::span<float> x, int k, int spread, int b) {
  const int n = static_cast<int>(x.size());
  if (2 * k >= n || spread == 0) return;
  const int factor = tables::SPREAD_FACTOR[static_cast<std::size_t>(spread - 1)];
  const float gr = static_cast<float>(n) / static_cast<float>(n + factor * k);
  const float theta = 0.5f * (gr * gr);
  const float c = mathops::cos_norm(theta);
  const float s = mathops::cos_norm(1.0f - theta);
  int stride2 = 0;
  if (n >= 8 * b) {
    stride2 = 1;
    while ((stride2 * stride2 + stride2) * b + (b >> 2) < n) ++stride2;
  }
  const int len = n / b;
  for (int blk = 0; blk < b; ++blk) {
    float* v = x.data() + blk * len;
    if (stride2 != 0 && stride2 < len) rotation_pass(v, len, stride2, s, c);
    if (len >= 2) rotation_pass(v, len, 1, c, s);
  }
}

}  // namespace

std::uint32_t decode_shape(std::span<float> x, int k, int spread, int b, RangeDecoder& dec, float gain) {
  const int n = static_cast<int>(x.size());
  // Bands hold at most 176 values; larger shapes take the general path.
  std::array<std::int32_t, 176> stack;
  PulseVector heap;
  const std::int32_t* pulses = stack.data();
  std::int32_t energy = 0;
  if (n > 0 && k > 0 && n <= kMaxDims && k <= kMaxPulses && n <= 176) {
    std::uint32_t size, index;
    energy = cwrs_decode_into(dec, n, k, stack.data(), &size, &index);
  } else {
    heap = cwrs_decode(dec, n, k);
    pulses = heap.pulses.data();
    energy = heap.energy;
  }
  const auto ryy = static_cast<float>(static_cast<std::uint32_t>(energy));
  const float g = ryy == 0.0f ? 0.0f : mathops::rsqrt(ryy) * gain;
  for (int j = 0; j < n; ++j) x[static_cast<std::size_t>(j)] = static_cast<float>(pulses[j]) * g;
  spread_rotation(x, k, spread, b);
  if (b <= 1) return 1;
  const int n0 = n / b;
  std::uint32_t mask = 0;
  for (int blk = 0; blk < b; ++blk) {
    std::int32_t any = 0;
    for (int j = 0; j < n0; ++j) any |= pulses[blk * n0 + j];
    if (any != 0) mask |= 1u << (blk % 8);
  }
  return mask;
}

void renormalise(std::span<float> x, float gain) {
  const float e = 1e-15f + mathops::inner_prod(x.data(), x.data(), x.size());
  const float g = mathops::rsqrt(e) * gain;
  for (float& v : x) v = g * v;
}

}  // namespace vq
}  // namespace opus_decoder::celt
