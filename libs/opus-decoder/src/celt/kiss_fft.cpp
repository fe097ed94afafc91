#include "opus-decoder/celt/kiss_fft.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace opus_decoder::celt::kiss_fft {

namespace {

// The reference decoder's constant tables hold their values printed to eight
// significant digits; the same rounding keeps this transform bit-exact.
float eight_digits(double v) {
  char buf[40];
  const auto printed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 8);
  float out = 0.0f;
  std::from_chars(buf, printed.ptr, out);
  return out;
}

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

const std::array<Cpx, kMaxSize>& twiddles() {
  static const Twiddles table;
  return table.w;
}

inline Cpx mul(Cpx a, Cpx b) { return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r}; }
inline Cpx add(Cpx a, Cpx b) { return {a.r + b.r, a.i + b.i}; }
inline Cpx sub(Cpx a, Cpx b) { return {a.r - b.r, a.i - b.i}; }

// Radix 2, always right after the degenerate radix-4 stage (m = 4).
void bfly2(Cpx* f, std::size_t n) {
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

void bfly4(Cpx* f, std::size_t fstride, const Cpx* tw, std::size_t m, std::size_t n, std::size_t mm) {
  if (m == 1) {
    // All twiddles are 1.
    for (std::size_t i = 0; i < n; ++i) {
      const Cpx s0 = sub(f[0], f[2]);
      f[0] = add(f[0], f[2]);
      Cpx s1 = add(f[1], f[3]);
      f[2] = sub(f[0], s1);
      f[0] = add(f[0], s1);
      s1 = sub(f[1], f[3]);
      f[1] = {s0.r + s1.i, s0.i - s1.r};
      f[3] = {s0.r - s1.i, s0.i + s1.r};
      f += 4;
    }
    return;
  }
  const std::size_t m2 = 2 * m;
  const std::size_t m3 = 3 * m;
  for (std::size_t i = 0; i < n; ++i) {
    Cpx* g = f + i * mm;
    for (std::size_t j = 0; j < m; ++j) {
      const Cpx s0 = mul(g[m], tw[j * fstride]);
      const Cpx s1 = mul(g[m2], tw[2 * j * fstride]);
      const Cpx s2 = mul(g[m3], tw[3 * j * fstride]);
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
  }
}

void bfly3(Cpx* f, std::size_t fstride, const Cpx* tw, std::size_t m, std::size_t n, std::size_t mm) {
  const std::size_t m2 = 2 * m;
  const float epi3 = tw[fstride * m].i;
  for (std::size_t i = 0; i < n; ++i) {
    Cpx* g = f + i * mm;
    for (std::size_t k = 0; k < m; ++k) {
      const Cpx s1 = mul(g[m], tw[k * fstride]);
      const Cpx s2 = mul(g[m2], tw[2 * k * fstride]);
      const Cpx s3 = add(s1, s2);
      Cpx s0 = sub(s1, s2);
      g[m] = {g[0].r - s3.r * 0.5f, g[0].i - s3.i * 0.5f};
      s0 = {s0.r * epi3, s0.i * epi3};
      g[0] = add(g[0], s3);
      g[m2] = {g[m].r + s0.i, g[m].i - s0.r};
      g[m] = {g[m].r - s0.i, g[m].i + s0.r};
      ++g;
    }
  }
}

void bfly5(Cpx* f, std::size_t fstride, const Cpx* tw, std::size_t m, std::size_t n, std::size_t mm) {
  const Cpx ya = tw[fstride * m];
  const Cpx yb = tw[fstride * 2 * m];
  for (std::size_t i = 0; i < n; ++i) {
    Cpx* f0 = f + i * mm;
    Cpx* f1 = f0 + m;
    Cpx* f2 = f0 + 2 * m;
    Cpx* f3 = f0 + 3 * m;
    Cpx* f4 = f0 + 4 * m;
    for (std::size_t u = 0; u < m; ++u) {
      const Cpx s0 = *f0;
      const Cpx s1 = mul(*f1, tw[u * fstride]);
      const Cpx s2 = mul(*f2, tw[2 * u * fstride]);
      const Cpx s3 = mul(*f3, tw[3 * u * fstride]);
      const Cpx s4 = mul(*f4, tw[4 * u * fstride]);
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
  }
}

// Input slots of a decimation-in-time transform with the given stages.
void fill_bitrev(int fout, std::int16_t* f, std::size_t fstride, const int* factors) {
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
    if (p == 2 && stages_ > 1) {
      factors_[2 * stages_] = 4;
      factors_[2] = 2;
    }
    ++stages_;
  }
  for (std::size_t i = 0; i < stages_ / 2; ++i) std::swap(factors_[2 * i], factors_[2 * (stages_ - i - 1)]);
  n = static_cast<int>(n_);
  for (std::size_t i = 0; i < stages_; ++i) {
    n /= factors_[2 * i];
    factors_[2 * i + 1] = n;
  }
  fill_bitrev(0, bitrev_.data(), 1, factors_.data());
}

void Fft::transform(Cpx* data) const {
  const Cpx* tw = twiddles().data();
  std::array<std::size_t, 9> fstride{};
  fstride[0] = 1;
  for (std::size_t l = 0; l < stages_; ++l) fstride[l + 1] = fstride[l] * static_cast<std::size_t>(factors_[2 * l]);
  auto m = static_cast<std::size_t>(factors_[2 * stages_ - 1]);
  for (std::size_t k = stages_; k-- > 0;) {
    const std::size_t m2 = k != 0 ? static_cast<std::size_t>(factors_[2 * k - 1]) : 1;
    switch (factors_[2 * k]) {
      case 2: bfly2(data, fstride[k]); break;
      case 4: bfly4(data, fstride[k] << shift_, tw, m, fstride[k], m2); break;
      case 3: bfly3(data, fstride[k] << shift_, tw, m, fstride[k], m2); break;
      case 5: bfly5(data, fstride[k] << shift_, tw, m, fstride[k], m2); break;
      default: break;
    }
    m = m2;
  }
}

}  // namespace opus_decoder::celt::kiss_fft
