#include "opus-decoder/celt/decoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "opus-decoder/celt/bands.hpp"
#include "opus-decoder/celt/quant_bands.hpp"
#include "opus-decoder/celt/rate.hpp"
#include "opus-decoder/tables.hpp"

namespace opus_decoder::celt {

namespace {

constexpr float kPreemph = 0.850006103515625f;

std::unexpected<DecodeError> not_implemented() { return std::unexpected(DecodeError{NotImplemented{}}); }

int downsample_for(std::int32_t rate) {
  switch (rate) {
    case 48000: return 1;
    case 24000: return 2;
    case 16000: return 3;
    case 12000: return 4;
    case 8000: return 6;
    default: return 0;
  }
}

int lm_for(std::size_t n) {
  switch (n) {
    case 120: return 0;
    case 240: return 1;
    case 480: return 2;
    case 960: return 3;
    default: return -1;
  }
}

std::size_t end_band_for(int configuration) {
  if (configuration >= 16 && configuration <= 19) return 13;
  if (configuration >= 20 && configuration <= 23) return 17;
  if (configuration >= 24 && configuration <= 27) return 19;
  if (configuration == 12 || configuration == 13) return 19;
  return 21;
}

// The tap gains of the post-filter; tap set 2's side taps sit one float step
// above 0.10009765625.
constexpr std::array<std::array<float, 3>, 3> kCombGains = {{
    {0.306640625f, 0.217041015625f, 0.129638671875f},
    {0.4638671875f, 0.26806640625f, 0.0f},
    {0.7998046875f, 0.10009766f, 0.0f},
}};

// Nearest integer, halves away from zero, limited to the 16-bit range.
inline std::int16_t to_int16(float v) {
  v = v == v ? v : 0.0f;
  v = std::min(std::max(v, -32768.0f), 32767.0f);
  const int t = base::saturate_cast<int>(v);
  const float frac = v - static_cast<float>(t);
  return static_cast<std::int16_t>(t + static_cast<int>(frac >= 0.5f) - static_cast<int>(frac <= -0.5f));
}

void to_int16(std::span<const float> in, std::span<std::int16_t> out) {
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = to_int16(in[i]);
}

std::uint32_t saturating_inc(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

// Shifts one channel's history by n and runs the inverse transforms of one
// frame's spectrum into it.
bool synthesise_channel(std::span<const float> spectrum, std::size_t n, int lm, bool transient,
                        std::span<const float> window, const std::array<mdct::Mdct, 4>& mdcts,
                        std::span<float, kDecodeMem> mem) {
  std::copy(mem.begin() + static_cast<std::ptrdiff_t>(n), mem.end(), mem.begin());
  const std::size_t base = kHistory - n;
  if (!transient) {
    const mdct::Mdct& t = mdcts[static_cast<std::size_t>(3 - lm)];
    return t.backward(spectrum.first(n), window, mem.subspan(base, n + kOverlap)).has_value();
  }
  const std::size_t m = std::size_t{1} << lm;
  const mdct::Mdct& t = mdcts[3];
  std::array<float, kShortMdctSize> block;
  for (std::size_t b = 0; b < m; ++b) {
    for (std::size_t j = 0; j < kShortMdctSize; ++j) block[j] = spectrum[b + j * m];
    if (!t.backward(block, window, mem.subspan(base + kShortMdctSize * b, kShortMdctSize + kOverlap))) return false;
  }
  return true;
}

void deemphasis(std::span<const float> in, float& mem, std::span<float> out) {
  float m = mem;
  for (std::size_t j = 0; j < in.size(); ++j) {
    const float y = in[j] + m;
    m = kPreemph * y;
    out[j] = y;
  }
  mem = m;
}

}  // namespace

CeltDecoder::CeltDecoder(std::int32_t rate, std::uint8_t ch)
    : mdct_lookups{mdct::Mdct(1920, kOverlap), mdct::Mdct(960, kOverlap), mdct::Mdct(480, kOverlap),
                   mdct::Mdct(240, kOverlap)},
      mode(&celt::mode()),
      sample_rate(rate),
      channels(ch) {
  reset();
}

void CeltDecoder::reset() {
  end_band_override.reset();
  for (auto& m : decode_mem) m.fill(0.0f);
  old_band_e.fill(0.0f);
  old_log_e.fill(-28.0f);
  old_log_e2.fill(-28.0f);
  background_log_e.fill(0.0f);
  preemph_mem.fill(0.0f);
  start_band = 0;
  postfilter_tapset = postfilter_tapset_old = 0;
  postfilter_period = postfilter_period_old = 0;
  postfilter_gain = postfilter_gain_old = 0.0f;
  final_range = 0;
  noise_seed = 0;
  loss_count = 0;
}

void CeltDecoder::set_start_band(std::size_t value) { start_band = std::min(value, kBandCount - 1); }

void CeltDecoder::set_end_band(std::size_t value) {
  end_band_override = value == 0 ? std::size_t{1} : std::min(value, kBandCount);
}

void comb_filter(std::span<float> buf, std::size_t start, std::int32_t t0, std::int32_t t1, std::size_t n, float g0,
                 float g1, std::size_t tapset0, std::size_t tapset1, std::span<const float> window,
                 std::size_t overlap) {
  if (n == 0 || (g0 == 0.0f && g1 == 0.0f)) return;
  t0 = std::max(t0, 15);
  t1 = std::max(t1, 15);
  tapset0 = std::min<std::size_t>(tapset0, 2);
  tapset1 = std::min<std::size_t>(tapset1, 2);
  std::size_t fade = std::min(overlap, n);
  if (g0 == g1 && t0 == t1 && tapset0 == tapset1) fade = 0;
  const float a0 = g0 * kCombGains[tapset0][0];
  const float a1 = g0 * kCombGains[tapset0][1];
  const float a2 = g0 * kCombGains[tapset0][2];
  const float b0 = g1 * kCombGains[tapset1][0];
  const float b1 = g1 * kCombGains[tapset1][1];
  const float b2 = g1 * kCombGains[tapset1][2];
  float* x = buf.data() + start;
  const std::ptrdiff_t p0 = t0;
  const std::ptrdiff_t p1 = t1;
  std::size_t i = 0;
  for (; i < fade; ++i) {
    const auto k = static_cast<std::ptrdiff_t>(i);
    const float f = window[i] * window[i];
    const float old_tap = a0 * x[k - p0] + a1 * (x[k - p0 + 1] + x[k - p0 - 1]) + a2 * (x[k - p0 + 2] + x[k - p0 - 2]);
    const float new_tap = b0 * x[k - p1] + b1 * (x[k - p1 + 1] + x[k - p1 - 1]) + b2 * (x[k - p1 + 2] + x[k - p1 - 2]);
    x[k] += (1.0f - f) * old_tap + f * new_tap;
  }
  if (g1 == 0.0f) return;
  // Every tap lies at least 13 samples back, so reads of filtered output are
  // already final.
  for (; i < n; ++i) {
    const auto k = static_cast<std::ptrdiff_t>(i);
    x[k] += b0 * x[k - p1] + b1 * (x[k - p1 + 1] + x[k - p1 - 1]) + b2 * (x[k - p1 + 2] + x[k - p1 - 2]);
  }
}

bool synthesise_second_channel(std::span<const float> spectrum, std::size_t n, int lm, bool transient,
                               std::span<const float> window, std::size_t overlap,
                               const std::array<mdct::Mdct, 4>& mdcts, std::span<float, kDecodeMem> mem) {
  if (overlap != kOverlap) return false;
  return synthesise_channel(spectrum, n, lm, transient, window, mdcts, mem);
}

std::expected<std::size_t, DecodeError> decode_frame(CeltDecoder& st, RangeDecoder& dec, std::size_t frame_size,
                                                     int configuration, int coded_channels,
                                                     std::span<std::int16_t> out, bool accumulate) {
  const CeltMode& mode = *st.mode;
  const int ds = downsample_for(st.sample_rate);
  const int lm = lm_for(frame_size);
  const int cc = st.channels;
  if (ds == 0 || frame_size % static_cast<std::size_t>(ds) != 0 || (cc != 1 && cc != 2) || lm < 0) {
    return not_implemented();
  }
  const std::size_t n = frame_size;
  const std::size_t per_channel = n / static_cast<std::size_t>(ds);
  const std::size_t needed = per_channel * static_cast<std::size_t>(cc);
  if (out.size() < needed) return std::unexpected(DecodeError{OutputTooSmall{needed, out.size()}});

  const int c = coded_channels >= 2 ? 2 : 1;
  if (c == 1) {
    for (std::size_t i = 0; i < kBandCount; ++i) st.old_band_e[i] = std::max(st.old_band_e[i], st.old_band_e[kBandCount + i]);
  }
  const std::size_t start = std::min<std::size_t>(st.start_band, kBandCount - 1);
  const std::size_t end = st.end_band_override.value_or(end_band_for(configuration));

  const auto total_bits = static_cast<std::int32_t>(dec.storage() * 8);
  bool silence = false;
  {
    const int tell = dec.tell();
    if (tell >= total_bits) {
      silence = true;
    } else if (tell == 1) {
      silence = dec.decode_bit_logp(15);
    }
    if (silence) dec.skip_bits(total_bits - dec.tell());
  }

  std::int32_t pitch = 0;
  float gain = 0.0f;
  std::size_t tapset = 0;
  if (start == 0 && dec.tell() + 16 <= total_bits) {
    if (dec.decode_bit_logp(1)) {
      const auto octave = static_cast<unsigned>(dec.decode_uint(6));
      pitch = static_cast<std::int32_t>((16u << octave) + dec.decode_bits(4 + octave)) - 1;
      const auto qg = static_cast<int>(dec.decode_bits(3));
      if (dec.tell() + 2 <= total_bits) tapset = static_cast<std::size_t>(dec.decode_icdf(tables::tapset_icdf, 2));
      gain = 0.09375f * static_cast<float>(qg + 1);
    }
  }

  bool transient = false;
  if (lm > 0 && dec.tell() + 3 <= total_bits) transient = dec.decode_bit_logp(3);
  bool intra = false;
  if (dec.tell() + 3 <= total_bits) intra = dec.decode_bit_logp(3);

  quant_bands::unquant_coarse_energy(start, end, st.old_band_e, intra, dec, c, lm, total_bits);

  // Time-frequency resolution per band.
  std::array<int, kBandCount> tf_change{};
  {
    std::int32_t budget = total_bits;
    int logp = transient ? 2 : 4;
    const bool select_rsv = lm > 0 && dec.tell() + logp + 1 <= budget;
    if (select_rsv) budget -= 1;
    int curr = 0;
    int changed = 0;
    std::array<int, kBandCount> raw{};
    for (std::size_t i = start; i < end; ++i) {
      if (dec.tell() + logp <= budget) {
        curr ^= static_cast<int>(dec.decode_bit_logp(static_cast<unsigned>(logp)));
        changed |= curr;
      }
      raw[i] = curr;
      logp = transient ? 4 : 5;
    }
    const auto& row = tables::tf_select_table[static_cast<std::size_t>(lm)];
    const int t4 = transient ? 4 : 0;
    int select = 0;
    if (select_rsv && row[static_cast<std::size_t>(t4 + changed)] != row[static_cast<std::size_t>(t4 + 2 + changed)]) {
      select = static_cast<int>(dec.decode_bit_logp(1));
    }
    for (std::size_t i = start; i < end; ++i) tf_change[i] = row[static_cast<std::size_t>(t4 + 2 * select + raw[i])];
  }

  int spread = 2;
  if (dec.tell() + 4 <= total_bits) spread = dec.decode_icdf(tables::spread_icdf, 5);

  // Dynamic allocation boosts.
  const rate::BandInts caps = rate::band_caps(mode, lm, c);
  rate::BandInts offsets{};
  std::int32_t total8 = total_bits * 8;
  auto t = static_cast<std::int32_t>(dec.tell_frac());
  {
    int logp = 6;
    for (std::size_t i = start; i < end; ++i) {
      const std::int32_t width = (c * mode.width0(i)) << lm;
      const std::int32_t quanta = std::min(8 * width, std::max(48, width));
      int loop_logp = logp;
      std::int32_t boost = 0;
      while (t + 8 * loop_logp < total8 && boost < caps[i]) {
        const bool flag = dec.decode_bit_logp(static_cast<unsigned>(loop_logp));
        t = static_cast<std::int32_t>(dec.tell_frac());
        if (!flag) break;
        boost += quanta;
        total8 -= quanta;
        loop_logp = 1;
      }
      offsets[i] = boost;
      if (boost > 0) logp = std::max(2, logp - 1);
    }
  }
  int trim = 5;
  if (t + 48 <= total8) trim = dec.decode_icdf(tables::trim_icdf, 7);

  std::int32_t bits = total_bits * 8 - static_cast<std::int32_t>(dec.tell_frac()) - 1;
  const std::int32_t reservation = (transient && lm >= 2 && bits >= (lm + 2) * 8) ? 8 : 0;
  bits -= reservation;

  const rate::Allocation alloc = rate::compute_allocation(mode, start, end, offsets, caps, trim, bits, c, lm, dec);

  quant_bands::unquant_fine_energy(start, end, st.old_band_e, alloc.fine_bits, dec, c);

  // Band shapes.
  // Only the frame's first n values are used; bins outside the coded bands stay zero.
  std::array<float, kMaxFrame> shape_x;
  std::array<float, kMaxFrame> shape_y;
  std::fill_n(shape_x.begin(), n, 0.0f);
  if (c == 2) std::fill_n(shape_y.begin(), n, 0.0f);
  const bands::BandInput band_in{
      .start = start,
      .end = end,
      .pulses = &alloc.pulses,
      .short_blocks = transient,
      .spread = spread,
      .tf_change = &tf_change,
      .total_bits = total_bits * 8 - reservation,
      .balance = alloc.balance,
      .coded_bands = alloc.coded_bands,
      .lm = lm,
  };
  std::span<float> xs(shape_x.data(), n);
  std::span<float> ys(shape_y.data(), n);
  std::vector<std::uint8_t> masks;
  if (c == 2) {
    masks = bands::decode_bands_stereo(mode, band_in, xs, ys, dec, st.noise_seed, alloc.dual_stereo, alloc.intensity,
                                       cc == 1);
  } else {
    masks = bands::decode_bands_mono(mode, band_in, xs, dec, st.noise_seed);
  }

  bool anti_collapse_on = false;
  if (reservation > 0) anti_collapse_on = dec.decode_bits(1) != 0;

  quant_bands::unquant_energy_finalise(start, end, st.old_band_e, alloc.fine_bits, alloc.fine_priority,
                                       total_bits - dec.tell(), dec, c);

  if (anti_collapse_on) {
    bands::anti_collapse(mode, xs, c == 2 ? ys : std::span<float>{}, masks, lm, c, start, end, st.old_band_e,
                         st.old_log_e, st.old_log_e2, alloc.pulses, st.noise_seed);
  }

  if (silence) {
    for (std::size_t i = 0; i < kBandCount * static_cast<std::size_t>(c); ++i) st.old_band_e[i] = -28.0f;
  }

  // Synthesis: denormalise, map channels, inverse transforms.
  std::array<float, kMaxFrame> freq0;
  std::array<float, kMaxFrame> freq1;
  std::fill_n(freq0.begin(), n, 0.0f);
  if (c == 2 || cc == 2) std::fill_n(freq1.begin(), n, 0.0f);
  std::span<float> f0(freq0.data(), n);
  std::span<float> f1(freq1.data(), n);
  const std::span<const float> energies(st.old_band_e);
  bands::denormalise(mode, xs, f0, energies.first(kBandCount), start, end, lm, silence);
  if (c == 2) bands::denormalise(mode, ys, f1, energies.subspan(kBandCount, kBandCount), start, end, lm, silence);
  if (c == 2 && cc == 1) {
    for (std::size_t i = 0; i < n; ++i) f0[i] = 0.5f * (f0[i] + f1[i]);
  } else if (c == 1 && cc == 2) {
    std::copy(f0.begin(), f0.end(), f1.begin());
  }

  if (!synthesise_channel(f0, n, lm, transient, mode.window, st.mdct_lookups, st.decode_mem[0])) {
    return not_implemented();
  }
  if (cc == 2 &&
      !synthesise_second_channel(f1, n, lm, transient, mode.window, mode.overlap, st.mdct_lookups, st.decode_mem[1])) {
    return not_implemented();
  }

  // Post-filter over the frame's samples of every output channel.
  for (int ch = 0; ch < cc; ++ch) {
    auto& mem = st.decode_mem[static_cast<std::size_t>(ch)];
    const std::size_t base = kHistory - n;
    comb_filter(mem, base, st.postfilter_period_old, st.postfilter_period, std::min<std::size_t>(n, kShortMdctSize),
                st.postfilter_gain_old, st.postfilter_gain, st.postfilter_tapset_old, st.postfilter_tapset,
                mode.window, kOverlap);
    if (lm > 0) {
      comb_filter(mem, base + kShortMdctSize, st.postfilter_period, pitch, n - kShortMdctSize, st.postfilter_gain,
                  gain, st.postfilter_tapset, tapset, mode.window, kOverlap);
    }
  }
  st.postfilter_period_old = st.postfilter_period;
  st.postfilter_gain_old = st.postfilter_gain;
  st.postfilter_tapset_old = st.postfilter_tapset;
  st.postfilter_period = pitch;
  st.postfilter_gain = gain;
  st.postfilter_tapset = tapset;
  if (lm > 0) {
    st.postfilter_period_old = pitch;
    st.postfilter_gain_old = gain;
    st.postfilter_tapset_old = tapset;
  }

  // Energy history.
  if (c == 1) std::copy_n(st.old_band_e.begin(), kBandCount, st.old_band_e.begin() + kBandCount);
  if (!transient) {
    st.old_log_e2 = st.old_log_e;
    st.old_log_e = st.old_band_e;
  } else {
    for (std::size_t i = 0; i < 2 * kBandCount; ++i) st.old_log_e[i] = std::min(st.old_log_e[i], st.old_band_e[i]);
  }
  const float rise = 0.001f * static_cast<float>(1 << lm);
  for (std::size_t i = 0; i < 2 * kBandCount; ++i) {
    st.background_log_e[i] = std::min(st.background_log_e[i] + rise, st.old_band_e[i]);
  }
  for (std::size_t ch = 0; ch < 2; ++ch) {
    for (std::size_t i = 0; i < kBandCount; ++i) {
      if (i >= start && i < end) continue;
      const std::size_t k = ch * kBandCount + i;
      st.old_band_e[k] = 0.0f;
      st.old_log_e[k] = -28.0f;
      st.old_log_e2[k] = -28.0f;
    }
  }
  st.final_range = dec.rng();
  st.noise_seed = dec.rng();

  // Output: de-emphasis, rate reduction, 16-bit samples.
  const float* x0 = st.decode_mem[0].data() + (kHistory - n);
  const float* x1 = st.decode_mem[1].data() + (kHistory - n);
  if (ds == 1 && cc == 2 && !accumulate) {
    // Both channels in one pass, so that the two recursions overlap.
    std::array<float, 2 * kMaxFrame> both;
    float m0 = st.preemph_mem[0];
    float m1 = st.preemph_mem[1];
    for (std::size_t j = 0; j < n; ++j) {
      const float y0 = x0[j] + m0;
      const float y1 = x1[j] + m1;
      m0 = kPreemph * y0;
      m1 = kPreemph * y1;
      both[2 * j] = y0;
      both[2 * j + 1] = y1;
    }
    st.preemph_mem[0] = m0;
    st.preemph_mem[1] = m1;
    to_int16(std::span<const float>(both.data(), 2 * n), out.first(2 * n));
  } else {
    std::array<float, kMaxFrame> emph;
    for (int ch = 0; ch < cc; ++ch) {
      deemphasis(std::span<const float>(ch == 0 ? x0 : x1, n), st.preemph_mem[static_cast<std::size_t>(ch)],
                 std::span<float>(emph.data(), n));
      for (std::size_t k = 0; k < per_channel; ++k) {
        const std::int16_t s = to_int16(emph[k * static_cast<std::size_t>(ds)]);
        std::int16_t& dst = out[static_cast<std::size_t>(ch) + k * static_cast<std::size_t>(cc)];
        if (accumulate) {
          dst = static_cast<std::int16_t>(std::clamp(static_cast<int>(dst) + static_cast<int>(s), -32768, 32767));
        } else {
          dst = s;
        }
      }
    }
  }
  return per_channel;
}

std::expected<std::size_t, DecodeError> decode_redundant_frame(CeltDecoder& st, std::span<const std::uint8_t> bytes,
                                                               std::size_t frame_size, int configuration,
                                                               int coded_channels, std::span<std::int16_t> out) {
  RangeDecoder dec(bytes);
  return decode_frame(st, dec, frame_size, configuration, coded_channels, out, false);
}

std::vector<float> conceal_frame(CeltDecoder& st, std::size_t samples, std::size_t channels) {
  const int ds = downsample_for(st.sample_rate);
  if (ds == 0) return {};
  const std::size_t ch = channels == 0 ? 1 : std::min<std::size_t>({channels, st.channels, 2});
  std::vector<float> out(samples * ch, 0.0f);
  const std::size_t n = samples * static_cast<std::size_t>(ds);
  const int lm = lm_for(n);
  if (lm < 0) return out;
  const CeltMode& mode = *st.mode;

  std::size_t w = 0;
  for (std::size_t k = 0; k < kBandCount; ++k) {
    if (st.old_band_e[k] > -28.0f || (ch == 2 && st.old_band_e[kBandCount + k] > -28.0f)) w = k + 1;
  }
  if (w == 0) {
    st.loss_count = saturating_inc(st.loss_count);
    return out;
  }

  std::array<float, kBandCount> e0{};
  std::array<float, kBandCount> e1{};
  std::copy_n(st.old_band_e.begin(), kBandCount, e0.begin());
  if (ch == 2) {
    std::copy_n(st.old_band_e.begin() + kBandCount, kBandCount, e1.begin());
  } else {
    e1 = e0;
  }
  if (st.loss_count != 0) {
    for (std::size_t k = 0; k < w; ++k) {
      e0[k] = std::max(e0[k] - 6.0f, st.background_log_e[k]);
      if (ch == 2) e1[k] = std::max(e1[k] - 6.0f, st.background_log_e[kBandCount + k]);
    }
  }
  for (std::size_t k = w; k < kBandCount; ++k) {
    e0[k] = -28.0f;
    e1[k] = -28.0f;
  }

  std::array<float, kMaxFrame> noise;
  std::array<float, kMaxFrame> spectrum;
  for (std::size_t c = 0; c < ch; ++c) {
    std::span<float> x(noise.data(), n);
    std::fill(x.begin(), x.end(), 0.0f);
    for (std::size_t i = 0; i < w; ++i) {
      const auto lo = static_cast<std::size_t>(mode.edge(i, lm));
      const auto hi = static_cast<std::size_t>(mode.edge(i + 1, lm));
      float energy = 0.0f;
      for (std::size_t j = lo; j < hi; ++j) {
        st.noise_seed = st.noise_seed * 1664525u + 1013904223u;
        x[j] = static_cast<float>(static_cast<std::int32_t>(st.noise_seed) >> 16);
        energy += x[j] * x[j];
      }
      const float g = 1.0f / std::sqrt(std::max(energy, 1e-12f));
      for (std::size_t j = lo; j < hi; ++j) x[j] *= g;
    }
    std::span<float> f(spectrum.data(), n);
    std::fill(f.begin(), f.end(), 0.0f);
    bands::denormalise(mode, x, f, c == 0 ? e0 : e1, 0, w, lm, false);
    if (!synthesise_channel(f, n, lm, false, mode.window, st.mdct_lookups, st.decode_mem[c])) {
      std::fill(out.begin(), out.end(), 0.0f);
      return out;
    }
  }

  st.postfilter_period = st.postfilter_period_old = 0;
  st.postfilter_gain = st.postfilter_gain_old = 0.0f;
  st.postfilter_tapset = st.postfilter_tapset_old = 0;

  for (std::size_t half = 0; half < 2; ++half) {
    const auto& e = (half == 1 && ch == 2) ? e1 : e0;
    for (std::size_t k = 0; k < kBandCount; ++k) {
      const std::size_t idx = half * kBandCount + k;
      st.old_log_e2[idx] = st.old_log_e[idx];
      st.old_log_e[idx] = e[k];
      st.old_band_e[idx] = e[k];
    }
  }

  std::array<float, kMaxFrame> emph;
  for (std::size_t c = 0; c < ch; ++c) {
    const auto& mem = st.decode_mem[c];
    deemphasis(std::span<const float>(mem).subspan(kHistory - n, n), st.preemph_mem[c], std::span<float>(emph.data(), n));
    for (std::size_t k = 0; k < samples; ++k) out[k * ch + c] = emph[k * static_cast<std::size_t>(ds)];
  }
  st.final_range = 0;
  st.loss_count = saturating_inc(st.loss_count);
  return out;
}

}  // namespace opus_decoder::celt
