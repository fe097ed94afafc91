#include "opus-decoder/silk/resampler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "opus-decoder/silk/fixed.hpp"
#include "opus-decoder/tables.hpp"

namespace opus_decoder::silk {

namespace {

// Column of the delay table for an output rate.
std::size_t output_column(std::uint32_t hz) {
  switch (hz) {
    case 8000: return 0;
    case 12000: return 1;
    case 16000: return 2;
    case 24000: return 3;
    default: return 4;
  }
}

// A downward pair: the filter's length and the path's delay. The delays are
// those of the reference decoder at these pairs (measured, to a tenth of a
// microsecond), close to the SILK path's delay at every other output rate, so
// SILK output stays in line with CELT frames at mode switches.
struct DownSpec {
  std::uint32_t in, out;
  std::size_t taps_per_phase;
  double delay_ms;
};
constexpr DownSpec kDownSpecs[] = {{16000, 8000, 46, 0.7230}, {12000, 8000, 33, 0.7336}, {16000, 12000, 40, 0.7427}};

constexpr int kTapBits = 20;

// The integral of cos(2 pi f x) over f from a to b.
double band_cos(double x, double a, double b) {
  if (x == 0.0) return b - a;
  const double w = 2.0 * std::numbers::pi * x;
  return (std::sin(w * b) - std::sin(w * a)) / w;
}

// A low-delay least-squares low-pass: over the pass band the response is the
// up factor times a pure delay of delay_ms, above the stop band it is zero, and
// the band between (where only aliases of the band between land) is free. The
// taps reach further into the past than twice the delay, which buys a steeper
// edge than a linear-phase filter of the same delay; the phase stays linear
// over the pass band.
DownFilter design(const DownSpec& s) {
  const std::uint32_t g = std::gcd(s.in, s.out);
  DownFilter f;
  f.up = s.out / g;
  f.down = s.in / g;
  f.taps_per_phase = s.taps_per_phase;
  const std::size_t n = f.up * s.taps_per_phase;
  // Frequencies in cycles per sample of the input upsampled by `up`.
  const double rate = static_cast<double>(s.in) * f.up;
  const double pass = 0.44 * s.out / rate;      // 88 % of the output's Nyquist frequency
  const double stop = s.out / rate - pass;      // folds down onto the band above `pass` only
  const double delay = s.delay_ms * 1e-3 * rate;
  const double first = -static_cast<double>(f.down - f.up);  // position of the first tap
  constexpr double kStopWeight = 100.0;
  // Normal equations q p = r, solved by Cholesky (q is positive definite).
  std::vector<double> q(n * n), r(n), p(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double d = static_cast<double>(i) - static_cast<double>(j);
      q[i * n + j] = band_cos(d, 0.0, pass) + kStopWeight * band_cos(d, stop, 0.5);
    }
    r[i] = f.up * band_cos(first + static_cast<double>(i) - delay, 0.0, pass);
  }
  for (std::size_t j = 0; j < n; ++j) {
    double diag = q[j * n + j];
    for (std::size_t k = 0; k < j; ++k) diag -= q[j * n + k] * q[j * n + k];
    if (!(diag > 0.0)) {
      std::fputs("silk resampler: filter design failed\n", stderr);
      std::abort();
    }
    q[j * n + j] = std::sqrt(diag);
    for (std::size_t i = j + 1; i < n; ++i) {
      double v = q[i * n + j];
      for (std::size_t k = 0; k < j; ++k) v -= q[i * n + k] * q[j * n + k];
      q[i * n + j] = v / q[j * n + j];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    double v = r[i];
    for (std::size_t k = 0; k < i; ++k) v -= q[i * n + k] * p[k];
    p[i] = v / q[i * n + i];
  }
  for (std::size_t i = n; i-- > 0;) {
    double v = p[i];
    for (std::size_t k = i + 1; k < n; ++k) v -= q[k * n + i] * p[k];
    p[i] = v / q[i * n + i];
  }
  // Phase t of the polyphase form holds every up-th tap from t on.
  f.taps.resize(n);
  for (std::size_t phase = 0; phase < f.up; ++phase) {
    for (std::size_t t = 0; t < s.taps_per_phase; ++t) {
      f.taps[phase * s.taps_per_phase + t] =
          static_cast<std::int32_t>(std::lround(p[phase + f.up * t] * (1 << kTapBits)));
    }
  }
  return f;
}

}  // namespace

const DownFilter& down_filter(std::uint32_t fs_in_hz, std::uint32_t fs_out_hz) {
  static const DownFilter filters[] = {design(kDownSpecs[0]), design(kDownSpecs[1]), design(kDownSpecs[2])};
  for (std::size_t i = 0; i < std::size(kDownSpecs); ++i) {
    if (kDownSpecs[i].in == fs_in_hz && kDownSpecs[i].out == fs_out_hz) return filters[i];
  }
  std::fputs("silk resampler: no filter for these rates\n", stderr);
  std::abort();
}

SilkResampler::SilkResampler(std::uint32_t fs_in_hz, std::uint32_t fs_out_hz) {
  if ((fs_in_hz != 8000 && fs_in_hz != 12000 && fs_in_hz != 16000) ||
      (fs_out_hz != 8000 && fs_out_hz != 12000 && fs_out_hz != 16000 && fs_out_hz != 24000 && fs_out_hz != 48000)) {
    std::fputs("silk resampler: unsupported rates\n", stderr);
    std::abort();
  }
  fs_in_hz_ = fs_in_hz;
  fs_out_hz_ = fs_out_hz;
  fs_in_khz_ = fs_in_hz / 1000;
  fs_out_khz_ = fs_out_hz / 1000;
  batch_size_ = 10 * fs_in_khz_;
  input_delay_ = tables::delay_matrix_dec[fs_in_khz_ / 4 - 2][output_column(fs_out_hz)];
  if (fs_out_hz < fs_in_hz) {
    // The filter holds the whole delay.
    kind_ = Kind::Down;
    input_delay_ = 0;
    down_ = &down_filter(fs_in_hz, fs_out_hz);
    if (down_->taps_per_phase > kMaxHistory) std::abort();
  } else if (fs_out_hz == fs_in_hz) {
    kind_ = Kind::Copy;
  } else if (fs_out_hz == 2 * fs_in_hz) {
    kind_ = Kind::Up2;
  } else {
    kind_ = Kind::Interpolate;
    inv_ratio_q16_ = static_cast<std::int32_t>(((static_cast<std::int64_t>(fs_in_hz) << 15) / fs_out_hz) * 4);
    while (((static_cast<std::int64_t>(inv_ratio_q16_) * fs_out_hz) >> 16) < 2 * static_cast<std::int64_t>(fs_in_hz)) {
      ++inv_ratio_q16_;
    }
  }
}

namespace resampler_private {

void upsample_2x(std::array<std::int32_t, 6>& s, std::int16_t* out, const std::int16_t* in, std::size_t n) {
  const auto& c0 = tables::silk_resampler_up2_hq_0;
  const auto& c1 = tables::silk_resampler_up2_hq_1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t v = static_cast<std::int32_t>(in[i]) << 10;
    // Even output.
    std::int32_t y = v - s[0];
    std::int32_t t = mul_wb(y, c0[0]);
    std::int32_t a = s[0] + t;
    s[0] = v + t;
    y = a - s[1];
    t = mul_wb(y, c0[1]);
    std::int32_t b = s[1] + t;
    s[1] = a + t;
    y = b - s[2];
    t = y + mul_wb(y, c0[2]);
    a = s[2] + t;
    s[2] = b + t;
    out[2 * i] = sat16(rnd(a, 10));
    // Odd output.
    y = v - s[3];
    t = mul_wb(y, c1[0]);
    a = s[3] + t;
    s[3] = v + t;
    y = a - s[4];
    t = mul_wb(y, c1[1]);
    b = s[4] + t;
    s[4] = a + t;
    y = b - s[5];
    t = y + mul_wb(y, c1[2]);
    a = s[5] + t;
    s[5] = b + t;
    out[2 * i + 1] = sat16(rnd(a, 10));
  }
}

namespace {

// The 8 taps of each phase in order: row t, then row 11 - t reversed.
struct PhaseTaps {
  alignas(16) std::int16_t taps[12][8];
  PhaseTaps() {
    const auto& f = tables::silk_resampler_frac_FIR_12;
    for (std::size_t t = 0; t < 12; ++t) {
      for (std::size_t k = 0; k < 4; ++k) {
        taps[t][k] = f[t][k];
        taps[t][7 - k] = f[11 - t][k];
      }
    }
  }
};

const PhaseTaps& phase_taps() {
  static const PhaseTaps t;
  return t;
}

}  // namespace

std::size_t interpolate(std::int16_t* out, const std::int16_t* buf, std::int32_t max_index_q16, std::int32_t step_q16) {
  const auto& taps = phase_taps().taps;
  std::size_t n = 0;
  std::int32_t index = 0;
#if defined(__SSE2__)
  // Four outputs at a time. Integer products and sums give the same value in
  // any order; the rounding shift and the saturating pack are exact too.
  auto products = [&](std::int32_t at) {
    const std::size_t phase = static_cast<std::size_t>(((at & 65535) * 12) >> 16);
    return _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + (at >> 16))),
                          _mm_load_si128(reinterpret_cast<const __m128i*>(taps[phase])));
  };
  for (; index + 3 * step_q16 < max_index_q16; index += 4 * step_q16) {
    const __m128i a = products(index);
    const __m128i b = products(index + step_q16);
    const __m128i c = products(index + 2 * step_q16);
    const __m128i d = products(index + 3 * step_q16);
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    const __m128i acc = _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
    const __m128i rounded = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(acc, 14), _mm_set1_epi32(1)), 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + n), _mm_packs_epi32(rounded, rounded));
    n += 4;
  }
#endif
  for (; index < max_index_q16; index += step_q16) {
    const std::size_t phase = static_cast<std::size_t>(((index & 65535) * 12) >> 16);
    const std::int16_t* x = buf + (index >> 16);
    const std::int16_t* c = taps[phase];
    std::int32_t acc = 0;
    for (std::size_t k = 0; k < 8; ++k) acc += x[k] * c[k];
    out[n++] = sat16(rnd(acc, 15));
  }
  return n;
}

}  // namespace resampler_private

std::size_t SilkResampler::upsample_interpolate(std::int16_t* out, const std::int16_t* in, std::size_t n) {
  std::int16_t block[2 * 160 + 16];
  std::size_t written = 0;
  while (n > 0) {
    const std::size_t b = std::min(n, batch_size_);
    std::memcpy(block, fir_state_.data(), 8 * sizeof(std::int16_t));
    resampler_private::upsample_2x(iir_state_, block + 8, in, b);
    written += resampler_private::interpolate(out + written, block, static_cast<std::int32_t>(b << 17), inv_ratio_q16_);
    std::memcpy(fir_state_.data(), block + 2 * b, 8 * sizeof(std::int16_t));
    in += b;
    n -= b;
  }
  return written;
}

std::size_t SilkResampler::downsample(std::int16_t* out, const std::int16_t* in, std::size_t n) {
  const DownFilter& f = *down_;
  const std::size_t h = f.taps_per_phase;
  // Whole periods only (every call is a whole number of milliseconds), so the
  // phase starts at 0 in every call.
  if (n % f.down != 0 || n > 320) std::abort();
  std::int16_t buf[kMaxHistory + 320];
  std::memcpy(buf, history_.data(), h * sizeof(std::int16_t));
  std::memcpy(buf + h, in, n * sizeof(std::int16_t));
  const std::size_t count = n * f.up / f.down;
  for (std::size_t i = 0; i < count; ++i) {
    // Output i sits at i * down in the upsampled signal; the filter's first tap
    // reaches down - up samples ahead of it, at most to the call's last input.
    const std::size_t at = i * f.down + (f.down - f.up);
    const std::int32_t* taps = f.taps.data() + (at % f.up) * h;
    const std::int16_t* x = buf + h + at / f.up;
    std::int64_t acc = 0;
    for (std::size_t t = 0; t < h; ++t) acc += static_cast<std::int64_t>(taps[t]) * x[-static_cast<std::ptrdiff_t>(t)];
    out[i] = sat16(rnd64(acc, kTapBits));
  }
  std::memcpy(history_.data(), buf + n, h * sizeof(std::int16_t));
  return count;
}

std::size_t SilkResampler::run(std::int16_t* out, const std::int16_t* in, std::size_t n) {
  switch (kind_) {
    case Kind::Copy:
      std::memcpy(out, in, n * sizeof(std::int16_t));
      return n;
    case Kind::Up2:
      resampler_private::upsample_2x(iir_state_, out, in, n);
      return 2 * n;
    case Kind::Down:
      return downsample(out, in, n);
    case Kind::Interpolate:
      break;
  }
  return upsample_interpolate(out, in, n);
}

std::size_t SilkResampler::process(std::span<std::int16_t> out, std::span<const std::int16_t> in) {
  if (fs_in_khz_ == 0 || fs_in_khz_ > 96 || input_delay_ > fs_in_khz_ || in.size() < fs_in_khz_ ||
      batch_size_ > 160) {
    std::abort();
  }
  const std::size_t l = in.size();
  if (out.size() < l * fs_out_khz_ / fs_in_khz_) std::abort();
  // The first millisecond comes from the delay line, the rest straight from in.
  const std::size_t n = fs_in_khz_ - input_delay_;
  std::memcpy(delay_buf_.data() + input_delay_, in.data(), n * sizeof(std::int16_t));
  std::int16_t first[96];
  std::memcpy(first, delay_buf_.data(), fs_in_khz_ * sizeof(std::int16_t));
  std::size_t m = run(out.data(), first, fs_in_khz_);
  m += run(out.data() + m, in.data() + n, l - fs_in_khz_);
  std::memcpy(delay_buf_.data(), in.data() + l - input_delay_, input_delay_ * sizeof(std::int16_t));
  return m;
}

}  // namespace opus_decoder::silk
