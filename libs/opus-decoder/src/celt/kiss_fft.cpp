/*
 * Computes an in-place complex FFT, with a negative exponent and no scaling, as a chain of radix
 * 2, 3, 4 and 5 butterflies. The constructor does the planning: it factors the size, works out the
 * slot of each input sample and copies each stage's twiddles out of one shared table. transform()
 * then only walks the stages and expects its data already placed in bitrev_ order. With SSE2 the
 * larger butterflies take two complex values at a time; the scalar branches do the same arithmetic
 * in the same order, so a change to one branch has to be mirrored in the other.
 */
#include "opus-decoder/celt/kiss_fft.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace opus_decoder::celt::kiss_fft {

namespace {

// The reference decoder's constant tables hold their values printed to eight
// significant digits; the same rounding keeps this transform bit-exact.
float eight_digits(double v) {
  // The decimal rounding comes before the rounding to float: 0.70710678118 is printed as
  // 0.70710678 and the float nearest to that text is returned. to_chars and from_chars ignore the
  // locale, so a decimal comma cannot break the round trip.
  char buf[40];
  const auto printed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 8);
  float out = 0.0f;
  std::from_chars(buf, printed.ptr, out);
  return out;
}

// Entry k holds e^(-2 pi i k / kMaxSize). Smaller transforms read the same table with a larger
// step.
struct Twiddles {
  std::array<Cpx, kMaxSize> w;
  Twiddles() {
    const double pi = 3.14159265358979323846264338327;
    for (std::size_t i = 0; i < kMaxSize; ++i) {
      const double phase = (-2 * pi / static_cast<double>(kMaxSize)) * static_cast<double>(i);
      w[i] = {eight_digits(std::cos(phase)), eight_digits(std::sin(phase))};
    }
  }
};

// Built on the first call, which C++ makes thread-safe for a function-local static, and read only
// by the constructor below.
const std::array<Cpx, kMaxSize>& twiddles() {
  static const Twiddles table;
  return table.w;
}

inline Cpx mul(Cpx a, Cpx b) { return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r}; }
inline Cpx add(Cpx a, Cpx b) { return {a.r + b.r, a.i + b.i}; }
inline Cpx sub(Cpx a, Cpx b) { return {a.r - b.r, a.i - b.i}; }

#if defined(__SSE2__)
// Two complex values per register, (r, i, r, i). Every lane computes what the
// scalar code computes, operation for operation, so results are identical.
inline __m128 load2(const Cpx* p) { return _mm_loadu_ps(&p->r); }
inline void store2(Cpx* p, __m128 v) { _mm_storeu_ps(&p->r, v); }
// XOR with this mask flips the sign of the real lanes, sign_odd() that of the imaginary ones.
// _mm_set_epi32 takes the highest lane first, so the last argument is lane 0.
inline __m128 sign_even() { return _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN)); }
inline __m128 sign_odd() { return _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0)); }
// (a.r b.r - a.i b.i, a.i b.r + a.r b.i)
inline __m128 cmul2(__m128 a, __m128 b) {
  // br and bi repeat one part of b across each pair, and as is a with its parts swapped. For (1 +
  // 2i)(3 + 4i) the sum is (3, 6) + (-8, 4) = (-5, 10).
  const __m128 br = _mm_shuffle_ps(b, b, _MM_SHUFFLE(2, 2, 0, 0));
  const __m128 bi = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 3, 1, 1));
  const __m128 as = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_add_ps(_mm_mul_ps(a, br), _mm_xor_ps(_mm_mul_ps(as, bi), sign_even()));
}
// (v.i, -v.r) for each value
inline __m128 turn2(__m128 v) { return _mm_xor_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)), sign_odd()); }
#endif

// Radix 2, always right after the degenerate radix-4 stage (m = 4).
void bfly2(Cpx* f, std::size_t n) {
  // Each block of eight joins two 4-point results, the upper half being multiplied by 1, (1 - i)
  // tw, -i and (-1 - i) tw in turn. The distance of 4 is built in, so this cannot serve a stage
  // with another m.
  const float tw = 0.7071067812f;
  for (std::size_t i = 0; i < n; ++i) {
    Cpx* f2 = f + 4;
    Cpx t = f2[0];
    f2[0] = sub(f[0], t);
    f[0] = add(f[0], t);

    t.r = (f2[1].r + f2[1].i) * tw;
    t.i = (f2[1].i - f2[1].r) * tw;
    f2[1] = sub(f[1], t);
    f[1] = add(f[1], t);

    // Multiplying by -i takes only a swap and one sign change.
    t.r = f2[2].i;
    t.i = -f2[2].r;
    f2[2] = sub(f[2], t);
    f[2] = add(f[2], t);

    t.r = (f2[3].i - f2[3].r) * tw;
    t.i = -(f2[3].i + f2[3].r) * tw;
    f2[3] = sub(f[3], t);
    f[3] = add(f[3], t);
    f += 8;
  }
}

// Radix 4 with all twiddles 1 (the first stage).
void bfly4_first(Cpx* f, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
#if defined(__SSE2__)
    const __m128 a = load2(f);      // f0, f1
    const __m128 b = load2(f + 2);  // f2, f3
    const __m128 s = _mm_add_ps(a, b);  // f0 + f2, f1 + f3
    const __m128 d = _mm_sub_ps(a, b);  // f0 - f2, f1 - f3
    const __m128 t1 = _mm_movelh_ps(s, d);  // f0 + f2, f0 - f2
    __m128 t2 = _mm_movehl_ps(d, s);        // f1 + f3, f1 - f3
    // Turns f1 - f3 into -i (f1 - f3) and leaves f1 + f3 alone, so that one addition yields
    // outputs 0 and 1 and one subtraction yields outputs 2 and 3.
    t2 = _mm_xor_ps(_mm_shuffle_ps(t2, t2, _MM_SHUFFLE(2, 3, 1, 0)),
                    _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, 0, 0)));
    store2(f, _mm_add_ps(t1, t2));
    store2(f + 2, _mm_sub_ps(t1, t2));
#else
    const Cpx s0 = sub(f[0], f[2]);
    f[0] = add(f[0], f[2]);
    Cpx s1 = add(f[1], f[3]);
    f[2] = sub(f[0], s1);
    f[0] = add(f[0], s1);
    s1 = sub(f[1], f[3]);
    f[1] = {s0.r + s1.i, s0.i - s1.r};
    f[3] = {s0.r - s1.i, s0.i + s1.r};
#endif
    f += 4;
  }
}

// The other stages read their twiddles from per-stage tables, one row per
// multiplier (w^j, w^2j, ...), each m long.
void bfly4(Cpx* f, const Cpx* tw, std::size_t m, std::size_t n, std::size_t mm) {
  const Cpx* tw1 = tw;
  const Cpx* tw2 = tw + m;
  const Cpx* tw3 = tw + 2 * m;
  const std::size_t m2 = 2 * m;
  const std::size_t m3 = 3 * m;
  // The n groups start mm apart, and within a group the four legs of a butterfly lie m apart.
  for (std::size_t i = 0; i < n; ++i) {
    Cpx* g = f + i * mm;
#if defined(__SSE2__)
    // Two butterflies per step, so m has to be even. It is, because the radix-4 stage with m = 1
    // comes last in the factor list and every earlier m is a multiple of its 4.
    for (std::size_t j = 0; j < m; j += 2) {
      const __m128 s0 = cmul2(load2(g + m + j), load2(tw1 + j));
      const __m128 s1 = cmul2(load2(g + m2 + j), load2(tw2 + j));
      const __m128 s2 = cmul2(load2(g + m3 + j), load2(tw3 + j));
      const __m128 g0 = load2(g + j);
      const __m128 s5 = _mm_sub_ps(g0, s1);
      const __m128 h0 = _mm_add_ps(g0, s1);
      const __m128 s3 = _mm_add_ps(s0, s2);
      const __m128 s4 = turn2(_mm_sub_ps(s0, s2));
      store2(g + m2 + j, _mm_sub_ps(h0, s3));
      store2(g + j, _mm_add_ps(h0, s3));
      store2(g + m + j, _mm_add_ps(s5, s4));
      store2(g + m3 + j, _mm_sub_ps(s5, s4));
    }
#else
    for (std::size_t j = 0; j < m; ++j) {
      const Cpx s0 = mul(g[m], tw1[j]);
      const Cpx s1 = mul(g[m2], tw2[j]);
      const Cpx s2 = mul(g[m3], tw3[j]);
      const Cpx s5 = sub(g[0], s1);
      g[0] = add(g[0], s1);
      const Cpx s3 = add(s0, s2);
      const Cpx s4 = sub(s0, s2);
      g[m2] = sub(g[0], s3);
      g[0] = add(g[0], s3);
      g[m] = {s5.r + s4.i, s5.i - s4.r};
      g[m3] = {s5.r - s4.i, s5.i + s4.r};
      ++g;
    }
#endif
  }
}

// epi3 is the imaginary part of e^(-2 pi i / 3), about -0.866; the real part, -0.5, is written
// into the code.
void bfly3(Cpx* f, const Cpx* tw, float epi3, std::size_t m, std::size_t n, std::size_t mm) {
  const Cpx* tw1 = tw;
  const Cpx* tw2 = tw + m;
  const std::size_t m2 = 2 * m;
  for (std::size_t i = 0; i < n; ++i) {
    Cpx* g = f + i * mm;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 e = _mm_set1_ps(epi3);
    for (std::size_t k = 0; k < m; k += 2) {
      const __m128 s1 = cmul2(load2(g + m + k), load2(tw1 + k));
      const __m128 s2 = cmul2(load2(g + m2 + k), load2(tw2 + k));
      const __m128 s3 = _mm_add_ps(s1, s2);
      const __m128 s0 = turn2(_mm_mul_ps(_mm_sub_ps(s1, s2), e));
      const __m128 g0 = load2(g + k);
      const __m128 gm = _mm_sub_ps(g0, _mm_mul_ps(s3, half));
      store2(g + k, _mm_add_ps(g0, s3));
      store2(g + m2 + k, _mm_add_ps(gm, s0));
      store2(g + m + k, _mm_sub_ps(gm, s0));
    }
#else
    for (std::size_t k = 0; k < m; ++k) {
      const Cpx s1 = mul(g[m], tw1[k]);
      const Cpx s2 = mul(g[m2], tw2[k]);
      const Cpx s3 = add(s1, s2);
      Cpx s0 = sub(s1, s2);
      // g[m] serves as scratch here: it needs g[0] before the sum is added to it, and g[m2] must
      // be formed before g[m] gets its final value.
      g[m] = {g[0].r - s3.r * 0.5f, g[0].i - s3.i * 0.5f};
      s0 = {s0.r * epi3, s0.i * epi3};
      g[0] = add(g[0], s3);
      g[m2] = {g[m].r + s0.i, g[m].i - s0.r};
      g[m] = {g[m].r - s0.i, g[m].i + s0.r};
      ++g;
    }
#endif
  }
}

// ya and yb are the first and second powers of e^(-2 pi i / 5). Legs 1 and 4, and 2 and 3, use
// conjugate factors, so their sums and differences are shared between outputs.
void bfly5(Cpx* f, const Cpx* tw, Cpx ya, Cpx yb, std::size_t m, std::size_t n, std::size_t mm) {
  for (std::size_t i = 0; i < n; ++i) {
    Cpx* f0 = f + i * mm;
    Cpx* f1 = f0 + m;
    Cpx* f2 = f0 + 2 * m;
    Cpx* f3 = f0 + 3 * m;
    Cpx* f4 = f0 + 4 * m;
#if defined(__SSE2__)
    const __m128 yar = _mm_set1_ps(ya.r);
    const __m128 yai = _mm_set1_ps(ya.i);
    const __m128 ybr = _mm_set1_ps(yb.r);
    const __m128 ybi = _mm_set1_ps(yb.i);
    for (std::size_t u = 0; u < m; u += 2) {
      const __m128 s0 = load2(f0 + u);
      const __m128 s1 = cmul2(load2(f1 + u), load2(tw + u));
      const __m128 s2 = cmul2(load2(f2 + u), load2(tw + m + u));
      const __m128 s3 = cmul2(load2(f3 + u), load2(tw + 2 * m + u));
      const __m128 s4 = cmul2(load2(f4 + u), load2(tw + 3 * m + u));
      const __m128 s7 = _mm_add_ps(s1, s4);
      const __m128 s10 = _mm_sub_ps(s1, s4);
      const __m128 s8 = _mm_add_ps(s2, s3);
      const __m128 s9 = _mm_sub_ps(s2, s3);
      // The grouping s0 + (s7 + s8) matters: float addition is not associative, and another order
      // could change the last bit.
      store2(f0 + u, _mm_add_ps(s0, _mm_add_ps(s7, s8)));
      const __m128 s5 = _mm_add_ps(s0, _mm_add_ps(_mm_mul_ps(s7, yar), _mm_mul_ps(s8, ybr)));
      const __m128 s6 = turn2(_mm_add_ps(_mm_mul_ps(s10, yai), _mm_mul_ps(s9, ybi)));
      store2(f1 + u, _mm_sub_ps(s5, s6));
      store2(f4 + u, _mm_add_ps(s5, s6));
      const __m128 s11 = _mm_add_ps(s0, _mm_add_ps(_mm_mul_ps(s7, ybr), _mm_mul_ps(s8, yar)));
      // (-q.i, q.r): the exact negation of turn2(q)
      const __m128 s12 = _mm_xor_ps(turn2(_mm_sub_ps(_mm_mul_ps(s10, ybi), _mm_mul_ps(s9, yai))),
                                    _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)));
      store2(f2 + u, _mm_add_ps(s11, s12));
      store2(f3 + u, _mm_sub_ps(s11, s12));
    }
#else
    for (std::size_t u = 0; u < m; ++u) {
      // A copy, since *f0 is overwritten before s5 and s11 use its old value.
      const Cpx s0 = *f0;
      const Cpx s1 = mul(*f1, tw[u]);
      const Cpx s2 = mul(*f2, tw[m + u]);
      const Cpx s3 = mul(*f3, tw[2 * m + u]);
      const Cpx s4 = mul(*f4, tw[3 * m + u]);
      const Cpx s7 = add(s1, s4);
      const Cpx s10 = sub(s1, s4);
      const Cpx s8 = add(s2, s3);
      const Cpx s9 = sub(s2, s3);

      f0->r = f0->r + (s7.r + s8.r);
      f0->i = f0->i + (s7.i + s8.i);

      const Cpx s5 = {s0.r + (s7.r * ya.r + s8.r * yb.r), s0.i + (s7.i * ya.r + s8.i * yb.r)};
      const Cpx s6 = {s10.i * ya.i + s9.i * yb.i, -(s10.r * ya.i + s9.r * yb.i)};
      *f1 = sub(s5, s6);
      *f4 = add(s5, s6);

      const Cpx s11 = {s0.r + (s7.r * yb.r + s8.r * ya.r), s0.i + (s7.i * yb.r + s8.i * ya.r)};
      const Cpx s12 = {s9.i * ya.i - s10.i * yb.i, s10.r * yb.i - s9.r * ya.i};
      *f2 = add(s11, s12);
      *f3 = sub(s11, s12);
      ++f0;
      ++f1;
      ++f2;
      ++f3;
      ++f4;
    }
#endif
  }
}

// Input slots of a decimation-in-time transform with the given stages.
void fill_bitrev(int fout, std::int16_t* f, std::size_t fstride, const int* factors) {
  // Each level uses one (radix, m) pair, stepping through the input by fstride and through the
  // slots by m. With factors 5,12, 3,4, 4,1 (size 60), input 1 goes to slot 12, input 5 to slot 4
  // and input 15 to slot 1.
  const int p = factors[0];
  const int m = factors[1];
  for (int j = 0; j < p; ++j) {
    if (m == 1) {
      *f = static_cast<std::int16_t>(fout + j);
    } else {
      fill_bitrev(fout, f, fstride * static_cast<std::size_t>(p), factors + 2);
      fout += m;
    }
    f += fstride;
  }
}

}  // namespace

// Each increment of shift halves the size; a shift above kMaxShift ends the process.
Fft::Fft(std::size_t shift) : n_(kMaxSize >> shift), shift_(shift) {
  if (shift > kMaxShift) {
    std::fputs("celt fft: unsupported size\n", stderr);
    std::abort();
  }
  // Powers of 4 first, then 2 (a single radix 2 goes second), then 3 and 5;
  // the order is reversed so that the degenerate radix 4 runs first.
  int n = static_cast<int>(n_);
  int p = 4;
  while (n > 1) {
    while (n % p != 0) p = p == 4 ? 2 : p == 2 ? 3 : p + 2;
    n /= p;
    factors_[2 * stages_] = p;
    // Size 480 factors as 4, 4, 2, 3, 5; the 2 found third trades places with the second 4, giving
    // 4, 2, 4, 3, 5. After the reversal below, the radix 2 then has exactly the m = 4 that bfly2
    // relies on.
    if (p == 2 && stages_ > 1) {
      factors_[2 * stages_] = 4;
      factors_[2] = 2;
    }
    ++stages_;
  }
  // Only the radices are swapped, so this has to precede the loop that fills in m.
  for (std::size_t i = 0; i < stages_ / 2; ++i) std::swap(factors_[2 * i], factors_[2 * (stages_ - i - 1)]);
  n = static_cast<int>(n_);
  // m is the product of the radices that follow: 5, 3, 4, 2, 4 gives 96, 32, 8, 4, 1.
  for (std::size_t i = 0; i < stages_; ++i) {
    n /= factors_[2 * i];
    factors_[2 * i + 1] = n;
  }
  fill_bitrev(0, bitrev_.data(), 1, factors_.data());

  // Per stage: the butterfly count, the span between butterflies and the
  // twiddles w^(q j fstride) for q = 1 .. radix - 1, j < m.
  const Cpx* tw = twiddles().data();
  std::size_t fstride = 1;
  for (std::size_t k = 0; k < stages_; ++k) {
    Stage& st = stage_[k];
    st.radix = factors_[2 * k];
    st.m = static_cast<std::size_t>(factors_[2 * k + 1]);
    st.n = fstride;
    // The m of the stage before in the list equals radix * m of this one, the full width of a
    // group. Stage 0 has a single group, so its value has no effect.
    st.mm = k != 0 ? static_cast<std::size_t>(factors_[2 * k - 1]) : 1;
    // Converts a twiddle exponent of this stage into an index of the full-size table. The largest
    // index, (radix - 1)(m - 1) step, stays below kMaxSize, so no wrap is needed.
    const std::size_t step = fstride << shift_;
    // An offset rather than a pointer, because later push_back calls may move the storage.
    st.twiddles = stage_tw_.size();
    if (st.radix != 2 && st.m > 1) {
      for (int q = 1; q < st.radix; ++q) {
        for (std::size_t j = 0; j < st.m; ++j) stage_tw_.push_back(tw[static_cast<std::size_t>(q) * j * step]);
      }
    }
    st.ya = tw[step * st.m];
    // For radix 2 the index is exactly kMaxSize, which the modulo wraps to 0.
    st.yb = tw[step * 2 * st.m % kMaxSize];
    fstride *= static_cast<std::size_t>(st.radix);
  }
}

void Fft::transform(Cpx* data) const {
  // Runs from the last stage to the first, since each butterfly combines the finished shorter
  // transforms of the stage with the next smaller m.
  for (std::size_t k = stages_; k-- > 0;) {
    const Stage& st = stage_[k];
    const Cpx* tw = stage_tw_.data() + st.twiddles;
    switch (st.radix) {
      case 2: bfly2(data, st.n); break;
      case 4:
        if (st.m == 1) {
          bfly4_first(data, st.n);
        } else {
          bfly4(data, tw, st.m, st.n, st.mm);
        }
        break;
      case 3: bfly3(data, tw, st.ya.i, st.m, st.n, st.mm); break;
      case 5: bfly5(data, tw, st.ya, st.yb, st.m, st.n, st.mm); break;
      default: break;
    }
  }
}

}  // namespace opus_decoder::celt::kiss_fft
