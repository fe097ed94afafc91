#include "opus-decoder/silk/resampler.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

SilkResampler::SilkResampler(std::uint32_t fs_in_hz, std::uint32_t fs_out_hz) {
  if ((fs_in_hz != 8000 && fs_in_hz != 12000 && fs_in_hz != 16000) || fs_out_hz < fs_in_hz ||
      (fs_out_hz != 16000 && fs_out_hz != 24000 && fs_out_hz != 48000 && fs_out_hz != fs_in_hz)) {
    std::fputs("silk resampler: unsupported rates\n", stderr);
    std::abort();
  }
  fs_in_hz_ = fs_in_hz;
  fs_out_hz_ = fs_out_hz;
  fs_in_khz_ = fs_in_hz / 1000;
  fs_out_khz_ = fs_out_hz / 1000;
  batch_size_ = 10 * fs_in_khz_;
  input_delay_ = tables::delay_matrix_dec[fs_in_khz_ / 4 - 2][output_column(fs_out_hz)];
  if (fs_out_hz == fs_in_hz) {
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

std::size_t SilkResampler::run(std::int16_t* out, const std::int16_t* in, std::size_t n) {
  switch (kind_) {
    case Kind::Copy:
      std::memcpy(out, in, n * sizeof(std::int16_t));
      return n;
    case Kind::Up2:
      resampler_private::upsample_2x(iir_state_, out, in, n);
      return 2 * n;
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
