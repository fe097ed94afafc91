/*
 * Converts NLSF values into Q12 prediction coefficients and checks the resulting filter.
 * nlsf_to_lpc maps the values to cosines, builds the two symmetric polynomials with
 * nlsf_polynomial and combines them into 32-bit Q17 coefficients. Bandwidth expansion then shrinks
 * these until they fit 16 bits, and again until is_stable accepts the rounded result. The rounding
 * is repeated from the 32-bit copy each time, so its errors do not pile up.
 */
#include "opus-decoder/silk/lpc.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "opus-decoder/silk/fixed.hpp"
#include "opus-decoder/tables.hpp"

namespace opus_decoder::silk::lpc {

namespace {

// Bandwidth expansion of 32-bit coefficients by a chirp factor (Q16).
void expand(std::int32_t* a32, std::size_t order, std::int32_t chirp) {
  const std::int32_t step = chirp - 65536;
  for (std::size_t i = 0; i + 1 < order; ++i) {
    a32[i] = mul_w(a32[i], chirp);
    // step stays at the original chirp minus one, so each update multiplies by that chirp again
    // and coefficient i is scaled by its power i + 1.
    chirp += static_cast<std::int32_t>(rnd64(static_cast<std::int64_t>(chirp) * step, 16));
  }
  a32[order - 1] = mul_w(a32[order - 1], chirp);
}

}  // namespace

void nlsf_polynomial(std::span<std::int32_t> out, const std::int32_t* x, std::size_t stride, std::size_t dd) {
  out[0] = 65536;
  out[1] = -x[0];
  for (std::size_t k = 1; k < dd; ++k) {
    const std::int64_t xk = x[k * stride];
    // Each round multiplies by 1 - xk z + z^2. The product is palindromic, so just the first half
    // is kept, and the new middle term counts its mirrored neighbour twice.
    out[k + 1] = static_cast<std::int32_t>(2 * static_cast<std::int64_t>(out[k - 1]) - rnd64(xk * out[k], 16));
    // Runs downwards because each entry needs the old values of the two below it.
    for (std::size_t n = k; n >= 2; --n) {
      out[n] = static_cast<std::int32_t>(out[n] + static_cast<std::int64_t>(out[n - 2]) - rnd64(xk * out[n - 1], 16));
    }
    out[1] = static_cast<std::int32_t>(out[1] - xk);
  }
}

bool is_stable(std::span<const std::int16_t> a_q12, std::size_t order) { return inverse_pred_gain(a_q12, order) != 0; }

std::int32_t inverse_pred_gain(std::span<const std::int16_t> a_q12, std::size_t order) {
  std::int32_t dc = 0;
  std::array<std::int32_t, 16> a{};
  for (std::size_t k = 0; k < order; ++k) {
    dc += a_q12[k];
    a[k] = static_cast<std::int32_t>(a_q12[k]) << 12;
  }
  // Coefficients summing to 1.0 (4096) or more are rejected before the recursion.
  if (dc > 4095) return 0;
  std::int64_t inv_gain = 1LL << 30;
  for (std::size_t kk = order; kk-- > 0;) {
    // The bound is about 0.99975 in Q24. It also keeps r1 above zero, which inv_q needs as a
    // divisor.
    if (a[kk] > 16773022 || a[kk] < -16773022) return 0;
    // Step-down recursion: the last coefficient is the reflection coefficient, here moved from Q24
    // to Q31, and r1 is 1 - rc^2 in Q30.
    const std::int32_t rc = -wrap_shl(a[kk], 7);
    const std::int32_t r1 = static_cast<std::int32_t>((1LL << 30) - ((static_cast<std::int64_t>(rc) * rc) >> 32));
    inv_gain = ((inv_gain * r1) >> 32) << 2;
    // 107374 is about 0.0001 in Q30, so a power gain above roughly 10000 counts as unstable. A
    // filter of zeros returns 2^30, that is 1.0.
    if (inv_gain < 107374) return 0;
    if (kk == 0) break;
    const int mult2q = 32 - clz32(r1);
    const std::int32_t r2 = inv_q(r1, mult2q + 30);
    for (std::size_t n = 0; n < (kk + 1) / 2; ++n) {
      const std::size_t m = kk - 1 - n;
      // Both old values are saved first, since each new one depends on the pair. When kk is odd
      // the middle entry is its own partner and is written twice with the same value.
      const std::int32_t an = a[n];
      const std::int32_t am = a[m];
      const std::int64_t t1 = rnd64(static_cast<std::int64_t>(sub_sat(an, static_cast<std::int32_t>(
                                                                              rnd64(static_cast<std::int64_t>(am) * rc, 31)))) *
                                        r2,
                                    mult2q);
      const std::int64_t t2 = rnd64(static_cast<std::int64_t>(sub_sat(am, static_cast<std::int32_t>(
                                                                              rnd64(static_cast<std::int64_t>(an) * rc, 31)))) *
                                        r2,
                                    mult2q);
      if (t1 > INT32_MAX || t1 < INT32_MIN || t2 > INT32_MAX || t2 < INT32_MIN) return 0;
      a[n] = static_cast<std::int32_t>(t1);
      a[m] = static_cast<std::int32_t>(t2);
    }
  }
  return static_cast<std::int32_t>(inv_gain);
}

void nlsf_to_lpc(std::span<std::int16_t> a_q12, std::span<const std::int16_t> nlsf, std::size_t order) {
  if (order != 10 && order != 16) {
    std::fprintf(stderr, "unsupported LPC order %zu\n", order);
    std::abort();
  }
  const std::uint8_t* ordering = order == 16 ? tables::ordering16.data() : tables::ordering10.data();
  std::array<std::int32_t, 16> cos_q16{};
  for (std::size_t k = 0; k < order; ++k) {
    if (nlsf[k] < 0) std::abort();
    // The upper bits select a cosine entry and the low 8 bits interpolate to the next: 1000 gives
    // entry 3 and fraction 232. A negative value would index outside the table, hence the abort.
    const std::size_t i = static_cast<std::size_t>(nlsf[k] >> 8);
    const std::int32_t f = nlsf[k] & 255;
    const std::int32_t c = tables::cos_q12[i];
    const std::int32_t d = tables::cos_q12[i + 1] - c;
    cos_q16[ordering[k]] = rnd((c << 8) + f * d, 4);
  }
  const std::size_t dd = order / 2;
  std::array<std::int32_t, 9> p{};
  std::array<std::int32_t, 9> q{};
  nlsf_polynomial(p, cos_q16.data(), 2, dd);
  nlsf_polynomial(q, cos_q16.data() + 1, 2, dd);
  std::array<std::int32_t, 16> a32{};
  for (std::size_t k = 0; k < dd; ++k) {
    // Multiplies P by 1 + z and Q by 1 - z. The halving of their sum is left out, so the Q16
    // inputs yield Q17 coefficients, and a shift by 5 reaches Q12.
    const std::int32_t ps = p[k + 1] + p[k];
    const std::int32_t qd = q[k + 1] - q[k];
    a32[k] = -qd - ps;
    a32[order - 1 - k] = qd - ps;
  }

  // Range limiting to 16-bit Q12.
  bool fits = false;
  for (int iter = 0; iter < 10; ++iter) {
    std::int32_t maxabs = 0;
    std::size_t idx = 0;
    for (std::size_t k = 0; k < order; ++k) {
      // The most negative value has no positive counterpart in 32 bits.
      const std::int32_t v = a32[k] == INT32_MIN ? INT32_MAX : (a32[k] < 0 ? -a32[k] : a32[k]);
      if (v > maxabs) {
        maxabs = v;
        idx = k;
      }
    }
    std::int32_t m = rnd(maxabs, 5);
    if (m <= 32767) {
      fits = true;
      break;
    }
    // The cap keeps (m - 32767) << 14 inside 32 bits: 131071 << 14 is 2147467264.
    m = std::min(m, 163838);
    // A peak at a later index needs a milder chirp, as it is scaled by a higher power. With m =
    // 40000 at index 0 the chirp is 65470 - 11850 = 53620, which brings the peak to about 32727.
    const std::int32_t chirp =
        65470 - ((m - 32767) << 14) / ((m * static_cast<std::int32_t>(idx + 1)) >> 2);
    expand(a32.data(), order, chirp);
  }
  if (fits) {
    for (std::size_t k = 0; k < order; ++k) a_q12[k] = static_cast<std::int16_t>(rnd(a32[k], 5));
  } else {
    for (std::size_t k = 0; k < order; ++k) {
      a_q12[k] = sat16(rnd(a32[k], 5));
      // The clipped values are written back so the stability loop expands what was actually
      // output.
      a32[k] = static_cast<std::int32_t>(a_q12[k]) << 5;
    }
  }

  // Stability: expand further until the filter passes (16 tries at most).
  for (int t = 0; t < 16; ++t) {
    if (is_stable(a_q12, order)) break;
    // The chirp falls from 65534 to 0 as t grows, so the last try zeroes the coefficients and the
    // loop ends with a stable filter.
    expand(a32.data(), order, 65536 - (2 << t));
    for (std::size_t k = 0; k < order; ++k) a_q12[k] = static_cast<std::int16_t>(rnd(a32[k], 5));
  }
}

}  // namespace opus_decoder::silk::lpc
