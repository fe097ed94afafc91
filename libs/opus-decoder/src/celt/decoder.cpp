/*
 * Decodes CELT frames and conceals lost ones, both working on a per-channel history buffer that
 * ends with the overlap tail awaiting the next frame. decode_frame reads the bitstream fields in
 * order, turns band energies and shapes into a spectrum, runs the inverse transforms into the
 * history, then applies the post-filter and de-emphasis. conceal_frame extends the same history,
 * either by repeating the last pitch period or with shaped noise. Both paths share the energies,
 * noise seed, de-emphasis memory and loss count in CeltDecoder, so calls must follow stream order.
 * Within a frame the range decoder reads cannot be reordered, because later budget checks depend
 * on how much has been consumed.
 */
#include "opus-decoder/celt/decoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "opus-decoder/celt/bands.hpp"
#include "opus-decoder/celt/mathops.hpp"
#include "opus-decoder/celt/quant_bands.hpp"
#include "opus-decoder/celt/rate.hpp"
#include "opus-decoder/celt/vq.hpp"
#include "opus-decoder/tables.hpp"

namespace opus_decoder::celt {

namespace {

// Feedback of the one-pole filter y = x + 0.85 * previous y. deemphasis and the stereo loop in
// decode_frame must both use it, since they continue from the same preemph_mem, which stores the
// product and not y itself.
constexpr float kPreemph = 0.850006103515625f;

std::unexpected<DecodeError> not_implemented() { return std::unexpected(DecodeError{NotImplemented{}}); }

// Gives the decimation step from 48 kHz, so 8000 gives 6. Zero marks an unsupported rate:
// decode_frame answers it with an error and conceal_frame with an empty vector, both before
// dividing or multiplying by it.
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

// Inverts n = 120 << lm for frame lengths counted at 48 kHz, so 960 gives 3. The result indexes
// tables and transforms, so callers must reject -1 first.
int lm_for(std::size_t n) {
  switch (n) {
    case 120: return 0;
    case 240: return 1;
    case 480: return 2;
    case 960: return 3;
    default: return -1;
  }
}

// The result is exclusive: 13 means bands 0 to 12 are decoded. decode_frame uses it when no
// end_band_override is set.
std::size_t end_band_for(int configuration) {
  if (configuration >= 16 && configuration <= 19) return 13;
  if (configuration >= 20 && configuration <= 23) return 17;
  if (configuration >= 24 && configuration <= 27) return 19;
  if (configuration == 12 || configuration == 13) return 19;
  return 21;
}

// The tap gains of the post-filter, as the reference decoder holds them in
// single precision (its 0.1000976562 is 0.10009765625 exactly; the float above
// it shifts the filtered history enough to move concealed frames).
constexpr std::array<std::array<float, 3>, 3> kCombGains = {{
    {0.306640625f, 0.217041015625f, 0.129638671875f},
    {0.4638671875f, 0.26806640625f, 0.0f},
    {0.7998046875f, 0.10009765625f, 0.0f},
}};

// One output of the constant comb filter, summed as the reference decoder's
// vector filter does.
inline float comb_tap(float x, float xm2, float xm1, float x0, float xp1, float xp2, float g0, float g1, float g2) {
  // Keep the parentheses: float addition is not associative, so another grouping rounds
  // differently.
  return (x + g0 * x0) + (g1 * (xp1 + xm1) + g2 * (xp2 + xm2));
}

// Wrapping to zero would make the next concealment look like the first loss after good audio,
// which triggers a new pitch search and a different decay.
std::uint32_t saturating_inc(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

// Shifts one channel's history by n and runs the inverse transforms of one
// frame's spectrum into it.
bool synthesise_channel(std::span<const float> spectrum, std::size_t n, int lm, bool transient,
                        std::span<const float> window, const std::array<mdct::Mdct, 4>& mdcts,
                        std::span<float, kDecodeMem> mem) {
  // The overlap tail that the last transform left at kHistory lands at kHistory - n, exactly where
  // this frame's output starts. The shift therefore has to come before the transform.
  std::copy(mem.begin() + static_cast<std::ptrdiff_t>(n), mem.end(), mem.begin());
  const std::size_t base = kHistory - n;
  if (!transient) {
    const mdct::Mdct& t = mdcts[static_cast<std::size_t>(3 - lm)];
    return t.backward(spectrum.first(n), window, mem.subspan(base, n + kOverlap)).has_value();
  }
  // A transient frame holds 2^lm short spectra interleaved bin by bin. With lm = 3, block 2 takes
  // bins 2, 10, 18 and so on. Blocks run in time order because each output span reaches kOverlap
  // samples into the region where the next block starts.
  const std::size_t m = std::size_t{1} << lm;
  const mdct::Mdct& t = mdcts[3];
  std::array<float, kShortMdctSize> block;
  for (std::size_t b = 0; b < m; ++b) {
    for (std::size_t j = 0; j < kShortMdctSize; ++j) block[j] = spectrum[b + j * m];
    if (!t.backward(block, window, mem.subspan(base + kShortMdctSize * b, kShortMdctSize + kOverlap))) return false;
  }
  return true;
}

// Carries the filter state in mem across calls, so it has to see every 48 kHz sample, including
// those that rate reduction drops afterwards.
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

// Transform k serves frames with lm = 3 - k and is twice as long as the frame, for example 1920
// for 960 samples. The last one also serves the short blocks of transient frames, so the order of
// this list matters to the index 3 - lm.
CeltDecoder::CeltDecoder(std::int32_t rate, std::uint8_t ch)
    : mdct_lookups{mdct::Mdct(1920, kOverlap), mdct::Mdct(960, kOverlap), mdct::Mdct(480, kOverlap),
                   mdct::Mdct(240, kOverlap)},
      mode(&celt::mode()),
      sample_rate(rate),
      channels(ch) {
  reset();
}

// The log energy histories start at -28, the same floor that decode_frame writes for silence and
// for bands outside the coded range. The band limits are cleared too, so a caller that needs a
// start band or an end override must set them again afterwards.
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
  last_pitch_index = 0;
  skip_plc = false;
  plc_lpc.fill(0.0f);
}

// A start band above zero also changes behaviour elsewhere: decode_frame then reads no post-filter
// parameters and conceal_frame chooses noise over pitch repetition.
void CeltDecoder::set_start_band(std::size_t value) { start_band = std::min(value, kBandCount - 1); }

// The value is an exclusive end, so zero is raised to one band. The override takes precedence over
// the configuration until reset is called.
void CeltDecoder::set_end_band(std::size_t value) {
  end_band_override = value == 0 ? std::size_t{1} : std::min(value, kBandCount);
}

// Filters n samples in place, fading from the first period, gain and tapset to the second over the
// overlap. The buffer must hold at least the larger period plus 2 samples before start, with
// periods counted after the clamp to 15.
void comb_filter(std::span<float> buf, std::size_t start, std::int32_t t0, std::int32_t t1, std::size_t n, float g0,
                 float g1, std::size_t tapset0, std::size_t tapset1, std::span<const float> window,
                 std::size_t overlap) {
  if (n == 0 || (g0 == 0.0f && g1 == 0.0f)) return;
  // A frame without a post-filter stores period 0 with gain 0. Raising it to 15 keeps the newest
  // tap, x[k - p + 2], behind the sample being written even when only one side of the fade has a
  // gain.
  t0 = std::max(t0, 15);
  t1 = std::max(t1, 15);
  tapset0 = std::min<std::size_t>(tapset0, 2);
  tapset1 = std::min<std::size_t>(tapset1, 2);
  std::size_t fade = std::min(overlap, n);
  // With identical settings the two weighted filters would add up to the constant one, so the loop
  // below can do the whole range.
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
    // The weights u and f add up to 1, so the old filter leaves by the same share as the new one
    // enters.
    const float f = window[i] * window[i];
    const float u = 1.0f - f;
    x[k] = x[k] + (u * a0) * x[k - p0] + (u * a1) * (x[k - p0 + 1] + x[k - p0 - 1]) +
           (u * a2) * (x[k - p0 + 2] + x[k - p0 - 2]) + (f * b0) * x[k - p1] +
           (f * b1) * (x[k - p1 + 1] + x[k - p1 - 1]) + (f * b2) * (x[k - p1 + 2] + x[k - p1 - 2]);
  }
  // With no new gain the samples after the fade pass unchanged, so a filter being switched off
  // ends here.
  if (g1 == 0.0f) return;
  // Every tap lies at least 13 samples back, so reads of filtered output are
  // already final.
  for (; i < n; ++i) {
    const auto k = static_cast<std::ptrdiff_t>(i);
    x[k] = comb_tap(x[k], x[k - p1 - 2], x[k - p1 - 1], x[k - p1], x[k - p1 + 1], x[k - p1 + 2], b0, b1, b2);
  }
}

bool synthesise_second_channel(std::span<const float> spectrum, std::size_t n, int lm, bool transient,
                               std::span<const float> window, std::size_t overlap,
                               const std::array<mdct::Mdct, 4>& mdcts, std::span<float, kDecodeMem> mem) {
  // synthesise_channel sizes its output spans with kOverlap, so a different overlap cannot be
  // served and is reported as failure.
  if (overlap != kOverlap) return false;
  return synthesise_channel(spectrum, n, lm, transient, window, mdcts, mem);
}

// frame_size counts 48 kHz samples per channel, while the return value counts samples per channel
// at the output rate. Output is interleaved by st.channels, and accumulate adds to out instead of
// overwriting it. Rate, length, channel count and output size are checked before the first change
// to st.
std::expected<std::size_t, DecodeError> decode_frame(CeltDecoder& st, RangeDecoder& dec, std::size_t frame_size,
                                                     int configuration, int coded_channels, std::span<float> out,
                                                     bool accumulate) {
  const CeltMode& mode = *st.mode;
  const int ds = downsample_for(st.sample_rate);
  const int lm = lm_for(frame_size);
  const int cc = st.channels;
  if (ds == 0 || frame_size % static_cast<std::size_t>(ds) != 0 || (cc != 1 && cc != 2) || lm < 0) {
    return not_implemented();
  }
  const std::size_t n = frame_size;
  // For 960 samples at 8000 Hz in stereo, ds is 6, per_channel is 160 and out must hold 320
  // values.
  const std::size_t per_channel = n / static_cast<std::size_t>(ds);
  const std::size_t needed = per_channel * static_cast<std::size_t>(cc);
  if (out.size() < needed) return std::unexpected(DecodeError{OutputTooSmall{needed, out.size()}});

  // Pitch concealment needs two frames in a row received.
  st.skip_plc = st.loss_count != 0;
  // c counts the channels coded in this frame and cc the channels put out. They vary
  // independently: bitstream and energy steps follow c, while synthesis, post-filter and output
  // follow cc.
  const int c = coded_channels >= 2 ? 2 : 1;
  if (c == 1) {
    // A mono frame predicts from one set of energies, so after a stereo frame the louder channel
    // of each band is taken. The second half is refilled from the first once the frame is decoded,
    // which lets a later stereo frame predict from it.
    for (std::size_t i = 0; i < kBandCount; ++i) st.old_band_e[i] = std::max(st.old_band_e[i], st.old_band_e[kBandCount + i]);
  }
  const std::size_t start = std::min<std::size_t>(st.start_band, kBandCount - 1);
  const std::size_t end = st.end_band_override.value_or(end_band_for(configuration));

  const auto total_bits = static_cast<std::int32_t>(dec.storage() * 8);
  bool silence = false;
  {
    // tell is 1 while nothing has been read yet, so the silence flag is expected only when CELT
    // starts the range-coded data. After other data in the same decoder, the flag is not read.
    const int tell = dec.tell();
    if (tell >= total_bits) {
      silence = true;
    } else if (tell == 1) {
      silence = dec.decode_bit_logp(15);
    }
    // Consuming the rest of the budget makes the checks before the optional fields below fail, so
    // those fields keep their defaults.
    if (silence) dec.skip_bits(total_bits - dec.tell());
  }

  std::int32_t pitch = 0;
  float gain = 0.0f;
  std::size_t tapset = 0;
  if (start == 0 && dec.tell() + 16 <= total_bits) {
    if (dec.decode_bit_logp(1)) {
      const auto octave = static_cast<unsigned>(dec.decode_uint(6));
      // Octave 0 gives periods 15 to 30 and octave 5 gives 511 to 1022. For example, octave 2 with
      // extra bits 10 gives 64 + 10 - 1 = 73.
      pitch = static_cast<std::int32_t>((16u << octave) + dec.decode_bits(4 + octave)) - 1;
      const auto qg = static_cast<int>(dec.decode_bits(3));
      if (dec.tell() + 2 <= total_bits) tapset = static_cast<std::size_t>(dec.decode_icdf(tables::tapset_icdf, 2));
      // The 3-bit index spans gains from 0.09375 to 0.75 in equal steps, so a coded filter does
      // not have gain zero.
      gain = 0.09375f * static_cast<float>(qg + 1);
    }
  }

  bool transient = false;
  // A 120-sample frame is already one short block, so it carries no transient flag.
  if (lm > 0 && dec.tell() + 3 <= total_bits) transient = dec.decode_bit_logp(3);
  bool intra = false;
  if (dec.tell() + 3 <= total_bits) intra = dec.decode_bit_logp(3);

  // Energies are built up in place in old_band_e: this coarse pass, a fine pass once the
  // allocation is known, and a final pass with the bits left after the shapes. Until this call the
  // array still holds the previous frame's values.
  quant_bands::unquant_coarse_energy(start, end, st.old_band_e, intra, dec, c, lm, total_bits);

  // Time-frequency resolution per band.
  std::array<int, kBandCount> tf_change{};
  {
    std::int32_t budget = total_bits;
    int logp = transient ? 2 : 4;
    // One bit is held back for the select flag, so that the per-band flags cannot use it up.
    const bool select_rsv = lm > 0 && dec.tell() + logp + 1 <= budget;
    if (select_rsv) budget -= 1;
    int curr = 0;
    int changed = 0;
    std::array<int, kBandCount> raw{};
    for (std::size_t i = start; i < end; ++i) {
      if (dec.tell() + logp <= budget) {
        // The flags code changes from band to band: decoded bits 1, 0, 1 give raw values 1, 1, 0.
        // When the budget runs out, the remaining bands repeat the last value.
        curr ^= static_cast<int>(dec.decode_bit_logp(static_cast<unsigned>(logp)));
        changed |= curr;
      }
      raw[i] = curr;
      logp = transient ? 4 : 5;
    }
    const auto& row = tables::tf_select_table[static_cast<std::size_t>(lm)];
    const int t4 = transient ? 4 : 0;
    int select = 0;
    // The select bit is read only when it would alter the looked-up result for this value of
    // changed. Reading it otherwise would put the range decoder out of step with the stream.
    if (select_rsv && row[static_cast<std::size_t>(t4 + changed)] != row[static_cast<std::size_t>(t4 + 2 + changed)]) {
      select = static_cast<int>(dec.decode_bit_logp(1));
    }
    // Each row has four entries for steady frames followed by four for transient ones. A transient
    // frame with select 1 and raw 1 reads entry 4 + 2 + 1 = 7.
    for (std::size_t i = start; i < end; ++i) tf_change[i] = row[static_cast<std::size_t>(t4 + 2 * select + raw[i])];
  }

  int spread = 2;
  if (dec.tell() + 4 <= total_bits) spread = dec.decode_icdf(tables::spread_icdf, 5);

  // Dynamic allocation boosts.
  const rate::BandInts caps = rate::band_caps(mode, lm, c);
  rate::BandInts offsets{};
  // From here budgets are counted in eighths of a bit, the unit compared with tell_frac.
  std::int32_t total8 = total_bits * 8;
  auto t = static_cast<std::int32_t>(dec.tell_frac());
  {
    int logp = 6;
    for (std::size_t i = start; i < end; ++i) {
      const std::int32_t width = (c * mode.width0(i)) << lm;
      // One boost step is 6 bits, but at most one bit per bin and at least an eighth of a bit per
      // bin. In eighths, width 4 gives 32, width 8 gives 48 and width 100 gives 100.
      const std::int32_t quanta = std::min(8 * width, std::max(48, width));
      int loop_logp = logp;
      std::int32_t boost = 0;
      // The first flag of a band costs loop_logp bits and further ones cost a single bit. Each
      // boost is taken out of total8 at once, so later bands and the trim see what is left. The
      // cap is tested before adding, so a boost can pass it by less than one step.
      while (t + 8 * loop_logp < total8 && boost < caps[i]) {
        const bool flag = dec.decode_bit_logp(static_cast<unsigned>(loop_logp));
        t = static_cast<std::int32_t>(dec.tell_frac());
        if (!flag) break;
        boost += quanta;
        total8 -= quanta;
        loop_logp = 1;
      }
      offsets[i] = boost;
      // Each boosted band makes the first flag cheaper for the bands after it, from 6 bits down to
      // no less than 2.
      if (boost > 0) logp = std::max(2, logp - 1);
    }
  }
  int trim = 5;
  if (t + 48 <= total8) trim = dec.decode_icdf(tables::trim_icdf, 7);

  std::int32_t bits = total_bits * 8 - static_cast<std::int32_t>(dec.tell_frac()) - 1;
  // Keeps one bit, 8 eighths, for the anti-collapse flag read after the shapes. With lm = 3 at
  // least 40 eighths must remain. The reservation is also taken off band_in.total_bits, so the
  // shape decoding does not count on that bit.
  const std::int32_t reservation = (transient && lm >= 2 && bits >= (lm + 2) * 8) ? 8 : 0;
  bits -= reservation;

  const rate::Allocation alloc = rate::compute_allocation(mode, start, end, offsets, caps, trim, bits, c, lm, dec);

  quant_bands::unquant_fine_energy(start, end, st.old_band_e, alloc.fine_bits, dec, c);

  // Band shapes.
  // Only the frame's first n values are used; bins outside the coded bands stay zero.
  std::array<float, kMaxFrame> shape_x;
  std::array<float, kMaxFrame> shape_y;
  std::fill_n(shape_x.begin(), n, 0.0f);
  // shape_y stays uninitialised for mono frames, so later steps must test c == 2 before reading
  // it.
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
    // The last argument disables phase inversion for mono output, since inverted channels would
    // cancel when the two spectra are averaged below.
    masks = bands::decode_bands_stereo(mode, band_in, xs, ys, dec, st.noise_seed, alloc.dual_stereo, alloc.intensity,
                                       cc == 1);
  } else {
    masks = bands::decode_bands_mono(mode, band_in, xs, dec, st.noise_seed);
  }

  bool anti_collapse_on = false;
  if (reservation > 0) anti_collapse_on = dec.decode_bits(1) != 0;

  quant_bands::unquant_energy_finalise(start, end, st.old_band_e, alloc.fine_bits, alloc.fine_priority,
                                       total_bits - dec.tell(), dec, c);

  // This needs the final energies together with the log histories and noise seed from before this
  // frame, so it has to run before those are updated further down.
  if (anti_collapse_on) {
    bands::anti_collapse(mode, xs, c == 2 ? ys : std::span<float>{}, masks, lm, c, start, end, st.old_band_e,
                         st.old_log_e, st.old_log_e2, alloc.pulses, st.noise_seed);
  }

  if (silence) {
    // Replaces whatever the energy passes produced, so the next frame predicts from the floor.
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
  // Channels are mapped on the spectrum. As the inverse transform is linear, averaging here gives
  // the same downmix with one transform instead of two.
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
    // The previous frame's settings still govern the first short block, fading in from the older
    // ones. New settings take over 120 samples later, in the second call, which a 120-sample frame
    // does not reach.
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
  // A longer frame has already finished its fade to the new settings, so old and current become
  // equal and the next frame's first call needs no fade. A 120-sample frame leaves them one step
  // apart instead.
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
    // The noise floor follows steady frames only: slowly, or in one step
    // after a long run of concealed (discontinued) frames.
    const float rise = st.loss_count < 10 ? 0.001f * static_cast<float>(1 << lm) : 1.0f;
    // The minimum lets the floor drop at once but climb slowly: a steady 960-sample frame raises
    // it by at most 0.008. loss_count still holds the losses before this frame, so it must not be
    // cleared until after this block.
    for (std::size_t i = 0; i < 2 * kBandCount; ++i) {
      st.background_log_e[i] = std::min(st.background_log_e[i] + rise, st.old_band_e[i]);
    }
  } else {
    // A transient frame can only lower the latest history and leaves the older one alone, so a
    // short burst does not raise the levels that anti-collapse compares with.
    for (std::size_t i = 0; i < 2 * kBandCount; ++i) st.old_log_e[i] = std::min(st.old_log_e[i], st.old_band_e[i]);
  }
  for (std::size_t ch = 0; ch < 2; ++ch) {
    for (std::size_t i = 0; i < kBandCount; ++i) {
      // Clears bands that were not coded, in both channels, so that a later frame with a wider
      // range does not predict from stale energies.
      if (i >= start && i < end) continue;
      const std::size_t k = ch * kBandCount + i;
      st.old_band_e[k] = 0.0f;
      st.old_log_e[k] = -28.0f;
      st.old_log_e2[k] = -28.0f;
    }
  }
  // Both values come from the range decoder's state after its last read, so no decoding may
  // follow. The seed makes the next frame's noise repeatable for the same stream.
  st.final_range = dec.rng();
  st.noise_seed = dec.rng();
  st.end_band = end;
  st.loss_count = 0;

  // Output: de-emphasis and rate reduction, in 16-bit scale; the frame loop
  // rounds and clips once, after the layers and fades are summed.
  const float* x0 = st.decode_mem[0].data() + (kHistory - n);
  // The history itself stays without de-emphasis, because the next overlap, the post-filter and
  // concealment continue from it in that form.
  const float* x1 = st.decode_mem[1].data() + (kHistory - n);
  if (ds == 1 && cc == 2) {
    // Both channels in one pass, so that the two recursions overlap.
    float m0 = st.preemph_mem[0];
    float m1 = st.preemph_mem[1];
    float* o = out.data();
    if (accumulate) {
      // This must compute the same recursion as deemphasis, as a decoder can be fed through
      // concealment and this path in turn with the same memories.
      for (std::size_t j = 0; j < n; ++j) {
        const float y0 = x0[j] + m0;
        const float y1 = x1[j] + m1;
        m0 = kPreemph * y0;
        m1 = kPreemph * y1;
        o[2 * j] += y0;
        o[2 * j + 1] += y1;
      }
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        const float y0 = x0[j] + m0;
        const float y1 = x1[j] + m1;
        m0 = kPreemph * y0;
        m1 = kPreemph * y1;
        o[2 * j] = y0;
        o[2 * j + 1] = y1;
      }
    }
    st.preemph_mem[0] = m0;
    st.preemph_mem[1] = m1;
  } else {
    std::array<float, kMaxFrame> emph;
    const auto step = static_cast<std::size_t>(ds);
    const auto stride = static_cast<std::size_t>(cc);
    for (int ch = 0; ch < cc; ++ch) {
      deemphasis(std::span<const float>(ch == 0 ? x0 : x1, n), st.preemph_mem[static_cast<std::size_t>(ch)],
                 std::span<float>(emph.data(), n));
      float* o = out.data() + ch;
      if (accumulate) {
        // The recursion has run over all n samples; here every step-th one is kept. At 16000 Hz
        // these are samples 0, 3, 6 and so on.
        for (std::size_t k = 0; k < per_channel; ++k) o[k * stride] += emph[k * step];
      } else {
        for (std::size_t k = 0; k < per_channel; ++k) o[k * stride] = emph[k * step];
      }
    }
  }
  return per_channel;
}

std::expected<std::size_t, DecodeError> decode_redundant_frame(CeltDecoder& st, std::span<const std::uint8_t> bytes,
                                                               std::size_t frame_size, int configuration,
                                                               int coded_channels, std::span<float> out) {
  // The redundant frame has its own bytes and bit budget but uses the given decoder's state, so
  // where it is called relative to other frames changes their prediction and overlap.
  RangeDecoder dec(bytes);
  return decode_frame(st, dec, frame_size, configuration, coded_channels, out, false);
}

namespace {

constexpr std::size_t kLpcOrder = 24;
constexpr std::size_t kMaxPeriod = 1024;
// Lags are in 48 kHz samples, so 100 to 720 covers pitches from 480 Hz down to about 67 Hz.
constexpr int kPitchLagMax = 720;
constexpr int kPitchLagMin = 100;

// Autocorrelation of x (n values) at lags 0..lag, x windowed at both ends when a window is given.
void autocorr(const float* x, float* ac, std::span<const float> window, std::size_t overlap, std::size_t lag,
              std::size_t n) {
  std::array<float, kMaxPeriod> xx;
  const float* xp = x;
  // The windowed copy limits n to kMaxPeriod. With overlap 0 the input is read directly, so window
  // may be empty and n longer.
  if (overlap > 0) {
    std::copy_n(x, n, xx.begin());
    for (std::size_t i = 0; i < overlap; ++i) {
      xx[i] = x[i] * window[i];
      xx[n - i - 1] = x[n - i - 1] * window[i];
    }
    xp = xx.data();
  }
  // The first n - lag products exist for every lag and are summed together; the loop adds the
  // rest. With n = 1024 and lag = 24 the fast part covers 1000 products, and lag 4 gains 20 more.
  const std::size_t fast_n = n - lag;
  mathops::pitch_xcorr(xp, xp, ac, fast_n, lag + 1);
  for (std::size_t k = 0; k <= lag; ++k) {
    float d = 0.0f;
    for (std::size_t i = k + fast_n; i < n; ++i) d += xp[i] * xp[i - k];
    ac[k] += d;
  }
}

// y = x filtered by 1 + sum num[j] z^-(j+1); x holds `ord` samples of history before x[0].
void fir(const float* x, const float* num, float* y, std::size_t n, std::size_t ord) {
  // Reversing the coefficients lets the kernel walk forward through the samples. x and y must be
  // separate, since later outputs still need unfiltered input.
  std::array<float, kLpcOrder> rnum;
  for (std::size_t i = 0; i < ord; ++i) rnum[i] = num[ord - i - 1];
  std::size_t i = 0;
  for (; i + 3 < n; i += 4) {
    float sum[4] = {x[i], x[i + 1], x[i + 2], x[i + 3]};
    mathops::xcorr_kernel(rnum.data(), x + i - ord, sum, ord);
    for (std::size_t k = 0; k < 4; ++k) y[i + k] = sum[k];
  }
  for (; i < n; ++i) {
    float sum = x[i];
    for (std::size_t j = 0; j < ord; ++j) sum += rnum[j] * x[i + j - ord];
    y[i] = sum;
  }
}

// In-place all-pole filter 1 / (1 + sum den[j] z^-(j+1)), four outputs at a
// time: the feedback within a group is added after the group's kernel.
// mem holds the last outputs before x[0], newest first.
void iir(float* x, const float* den, std::size_t n, const float* mem) {
  constexpr std::size_t ord = kLpcOrder;
  std::array<float, ord> rden;
  for (std::size_t i = 0; i < ord; ++i) rden[i] = den[ord - i - 1];
  // Negated outputs, so the kernel's sums subtract the feedback.
  std::array<float, kMaxFrame + kOverlap + ord> y{};
  for (std::size_t i = 0; i < ord; ++i) y[i] = -mem[ord - i - 1];
  std::size_t i = 0;
  for (; i + 3 < n; i += 4) {
    float sum[4] = {x[i], x[i + 1], x[i + 2], x[i + 3]};
    // Outputs of this group are not known yet, and their slots in y are still zero, so the kernel
    // adds nothing for them. The lines below supply those terms in order. Without the zero
    // initialisation of y they would be counted wrongly.
    mathops::xcorr_kernel(rden.data(), y.data() + i, sum, ord);
    y[i + ord] = -sum[0];
    x[i] = sum[0];
    sum[1] += y[i + ord] * den[0];
    y[i + ord + 1] = -sum[1];
    x[i + 1] = sum[1];
    sum[2] += y[i + ord + 1] * den[0];
    sum[2] += y[i + ord] * den[1];
    y[i + ord + 2] = -sum[2];
    x[i + 2] = sum[2];
    sum[3] += y[i + ord + 2] * den[0];
    sum[3] += y[i + ord + 1] * den[1];
    sum[3] += y[i + ord] * den[2];
    y[i + ord + 3] = -sum[3];
    x[i + 3] = sum[3];
  }
  for (; i < n; ++i) {
    float sum = x[i];
    for (std::size_t j = 0; j < ord; ++j) sum += rden[j] * y[i + j];
    y[i + ord] = -sum;
    x[i] = sum;
  }
}

// Levinson-Durbin recursion: p coefficients from ac[0..p].
void lpc_from_autocorr(float* lpc, const float* ac, std::size_t p) {
  std::fill_n(lpc, p, 0.0f);
  float error = ac[0];
  // An all-zero input keeps zero coefficients, which also avoids dividing by a zero error.
  if (ac[0] == 0.0f) return;
  for (std::size_t i = 0; i < p; ++i) {
    float rr = 0.0f;
    for (std::size_t j = 0; j < i; ++j) rr += lpc[j] * ac[i - j];
    rr += ac[i + 1];
    const float r = -rr / error;
    lpc[i] = r;
    // Coefficients are updated in mirrored pairs, both read before either is written. For i = 3
    // the pairs are 0 with 2, then 1 with itself.
    for (std::size_t j = 0; j < (i + 1) >> 1; ++j) {
      const float t1 = lpc[j];
      const float t2 = lpc[i - 1 - j];
      lpc[j] = t1 + r * t2;
      lpc[i - 1 - j] = t2 + r * t1;
    }
    error = error - r * r * error;
    // Stops once the prediction error is below a thousandth of the signal energy; the remaining
    // coefficients stay zero.
    if (error < 0.001f * ac[0]) break;
  }
}

// Finds the two lags with the largest squared correlation divided by energy, comparing by
// cross-multiplication to avoid divisions. y must hold len + max_pitch values, as the energy
// window slides by one per lag. If no correlation is positive, the result stays at 0 and 1.
void find_best_pitch(const float* xcorr, const float* y, std::size_t len, std::size_t max_pitch, int* best) {
  float syy = 1.0f;
  float best_num[2] = {-1.0f, -1.0f};
  float best_den[2] = {0.0f, 0.0f};
  best[0] = 0;
  best[1] = 1;
  for (std::size_t j = 0; j < len; ++j) syy += y[j] * y[j];
  for (std::size_t i = 0; i < max_pitch; ++i) {
    if (xcorr[i] > 0.0f) {
      // Scaling keeps the square within float range. The factor is the same for each candidate, so
      // their ranking does not change.
      float x16 = xcorr[i] * 1e-12f;
      const float num = x16 * x16;
      if (num * best_den[1] > best_num[1] * syy) {
        if (num * best_den[0] > best_num[0] * syy) {
          best_num[1] = best_num[0];
          best_den[1] = best_den[0];
          best[1] = best[0];
          best_num[0] = num;
          best_den[0] = syy;
          best[0] = static_cast<int>(i);
        } else {
          best_num[1] = num;
          best_den[1] = syy;
          best[1] = static_cast<int>(i);
        }
      }
    }
    syy += y[i + len] * y[i + len] - y[i] * y[i];
    // Rounding in the running sum could take the energy to zero or below, which would upset the
    // comparisons.
    syy = std::max(1.0f, syy);
  }
}

// Pitch period (in 48 kHz samples) of the decoded history, for concealment.
int plc_pitch_search(const CeltDecoder& st, std::size_t channels) {
  // Searches in stages: the channels are summed at half rate and spectrally flattened, then a
  // coarse search at quarter rate picks two candidates and a finer one at half rate decides
  // between them.
  constexpr std::size_t len = kHistory;
  std::vector<float> lp(len >> 1);
  for (std::size_t c = 0; c < channels; ++c) {
    const float* x = st.decode_mem[c].data();
    const float first = 0.5f * (0.5f * x[1] + x[0]);
    if (c == 0) {
      lp[0] = first;
    } else {
      lp[0] += first;
    }
    for (std::size_t i = 1; i < len >> 1; ++i) {
      const float v = 0.5f * (0.5f * (x[2 * i - 1] + x[2 * i + 1]) + x[2 * i]);
      if (c == 0) {
        lp[i] = v;
      } else {
        lp[i] += v;
      }
    }
  }
  float ac[5];
  autocorr(lp.data(), ac, {}, 0, 4, len >> 1);
  ac[0] *= 1.0001f;
  // Slightly damps the higher lags to keep the recursion well behaved; lag 4 loses about 0.1
  // percent.
  for (int i = 1; i <= 4; ++i) ac[i] -= ac[i] * (0.008f * static_cast<float>(i)) * (0.008f * static_cast<float>(i));
  float lpc[4];
  lpc_from_autocorr(lpc, ac, 4);
  float tmp = 1.0f;
  for (float& v : lpc) {
    // Coefficients are scaled by 0.9, 0.81, 0.729 and 0.6561, which softens the flattening filter.
    tmp = 0.9f * tmp;
    v = v * tmp;
  }
  const float c1 = 0.8f;
  // These are the coefficients of the prediction filter multiplied by 1 + 0.8 z^-1, which joins
  // two filters into one of order 5.
  const float num[5] = {lpc[0] + 0.8f, lpc[1] + c1 * lpc[0], lpc[2] + c1 * lpc[1], lpc[3] + c1 * lpc[2], c1 * lpc[3]};
  float mem[5] = {0, 0, 0, 0, 0};
  for (float& v : lp) {
    float sum = v;
    for (int k = 0; k < 5; ++k) sum += num[k] * mem[k];
    mem[4] = mem[3];
    mem[3] = mem[2];
    mem[2] = mem[1];
    mem[1] = mem[0];
    // lp is overwritten in place, so mem keeps the unfiltered inputs that the next outputs need.
    mem[0] = v;
    v = sum;
  }

  // Search over the decimated history.
  const float* x_lp = lp.data() + (kPitchLagMax >> 1);
  const float* y = lp.data();
  const std::size_t search_len = len - kPitchLagMax;
  const std::size_t max_pitch = kPitchLagMax - kPitchLagMin;
  const std::size_t lag = search_len + max_pitch;
  std::vector<float> x4(search_len >> 2), y4(lag >> 2), xcorr(max_pitch >> 1);
  for (std::size_t j = 0; j < search_len >> 2; ++j) x4[j] = x_lp[2 * j];
  for (std::size_t j = 0; j < lag >> 2; ++j) y4[j] = y[2 * j];
  mathops::pitch_xcorr(x4.data(), y4.data(), xcorr.data(), search_len >> 2, max_pitch >> 2);
  int best[2];
  find_best_pitch(xcorr.data(), y4.data(), search_len >> 2, max_pitch >> 2, best);
  for (std::size_t i = 0; i < max_pitch >> 1; ++i) {
    xcorr[i] = 0.0f;
    const int ii = static_cast<int>(i);
    // Only lags within 2 of a doubled coarse candidate are correlated again. The others stay at
    // zero, which find_best_pitch skips.
    if (std::abs(ii - 2 * best[0]) > 2 && std::abs(ii - 2 * best[1]) > 2) continue;
    xcorr[i] = std::max(-1.0f, mathops::inner_prod(x_lp, y + i, search_len >> 1));
  }
  find_best_pitch(xcorr.data(), y, search_len >> 1, max_pitch >> 1, best);
  int offset = 0;
  if (best[0] > 0 && best[0] < static_cast<int>(max_pitch >> 1) - 1) {
    const float a = xcorr[static_cast<std::size_t>(best[0] - 1)];
    const float b = xcorr[static_cast<std::size_t>(best[0])];
    const float c = xcorr[static_cast<std::size_t>(best[0] + 1)];
    if (c - a > 0.7f * (b - a)) {
      offset = 1;
    } else if (a - c > 0.7f * (b - c)) {
      offset = -1;
    }
  }
  // Index i at half rate stands for a lag of 720 - 2 * i, so a larger index means a shorter
  // period. Index 200 with offset 0 gives 320.
  return kPitchLagMax - (2 * best[0] - offset);
}

// Repeats the last pitch period of each channel's excitation through its LPC
// filter, decaying as the history did.
void conceal_pitch(CeltDecoder& st, std::size_t n, std::size_t channels) {
  const CeltMode& mode = *st.mode;
  const std::span<const float> window = mode.window;
  constexpr std::size_t overlap = kOverlap;
  int pitch_index;
  float fade = 1.0f;
  // The first loss analyses real decoded audio. Later losses reuse its pitch and LPC coefficients,
  // because by then the history holds concealed samples, and they start 0.8 times quieter.
  if (st.loss_count == 0) {
    pitch_index = plc_pitch_search(st, channels);
    st.last_pitch_index = pitch_index;
  } else {
    pitch_index = st.last_pitch_index;
    fade = 0.8f;
  }
  const auto pitch = static_cast<std::size_t>(std::clamp(pitch_index, 1, static_cast<int>(kMaxPeriod)));
  // Two periods are wanted so that their energies can be compared. Pitch 300 gives 600 samples,
  // while pitch 720 is limited to 1024, compared as two halves of 512.
  const std::size_t exc_length = std::min(2 * pitch, kMaxPeriod);
  std::array<float, kMaxPeriod + kLpcOrder> exc_buf;
  float* exc = exc_buf.data() + kLpcOrder;
  std::array<float, kOverlap> etmp;
  for (std::size_t c = 0; c < channels; ++c) {
    float* buf = st.decode_mem[c].data();
    float* lpc = st.plc_lpc.data() + c * kLpcOrder;
    for (std::size_t i = 0; i < kMaxPeriod + kLpcOrder; ++i) exc_buf[i] = buf[kHistory - kMaxPeriod - kLpcOrder + i];
    if (st.loss_count == 0) {
      float ac[kLpcOrder + 1];
      autocorr(exc, ac, window, overlap, kLpcOrder, kMaxPeriod);
      ac[0] *= 1.0001f;
      for (std::size_t i = 1; i <= kLpcOrder; ++i) {
        ac[i] -= ac[i] * (0.008f * 0.008f) * static_cast<float>(i) * static_cast<float>(i);
      }
      lpc_from_autocorr(lpc, ac, kLpcOrder);
    }
    // Excitation of the last exc_length samples (FIR with the LPC filter).
    {
      // The filter output goes to a separate array because writing into exc directly would destroy
      // history samples the filter still has to read.
      std::array<float, kMaxPeriod> res;
      fir(exc + kMaxPeriod - exc_length, lpc, res.data(), exc_length, kLpcOrder);
      std::copy_n(res.begin(), exc_length, exc + kMaxPeriod - exc_length);
    }
    float decay;
    {
      float e1 = 1.0f, e2 = 1.0f;
      const std::size_t decay_length = exc_length >> 1;
      for (std::size_t i = 0; i < decay_length; ++i) {
        float e = exc[kMaxPeriod - decay_length + i];
        e1 += e * e;
        e = exc[kMaxPeriod - 2 * decay_length + i];
        e2 += e * e;
      }
      // Compares the newer half's energy e1 with the older half's e2. Capping e1 keeps the decay
      // at 1 or less, so a rising sound is not amplified: 25 against 100 gives 0.5. Starting both
      // sums at 1 avoids 0 / 0.
      e1 = std::min(e1, e2);
      decay = std::sqrt(e1 / e2);
    }
    std::copy(buf + n, buf + kHistory, buf);
    const std::size_t extrapolation_offset = kMaxPeriod - pitch;
    const std::size_t extrapolation_len = n + overlap;
    float attenuation = fade * decay;
    float s1 = 0.0f;
    for (std::size_t i = 0, j = 0; i < extrapolation_len; ++i, ++j) {
      // Each repetition of the period is weakened once more. With pitch 300 and 1080 samples to
      // fill, this happens at samples 300, 600 and 900.
      if (j >= pitch) {
        j -= pitch;
        attenuation = attenuation * decay;
      }
      buf[kHistory - n + i] = attenuation * exc[extrapolation_offset + j];
      // Reads the decoded samples from which this excitation came, at their place after the shift.
      // Their energy s1 is the yardstick for the synthesised signal below.
      const float t = buf[kHistory - kMaxPeriod - n + extrapolation_offset + j];
      s1 += t * t;
    }
    {
      // Synthesis filter, continuing from the last decoded samples.
      float mem[kLpcOrder];
      // The filter memory is newest first and must be the samples just before the extrapolation,
      // so that the waveform continues without a jump.
      for (std::size_t i = 0; i < kLpcOrder; ++i) mem[i] = buf[kHistory - n - 1 - i];
      iir(buf + kHistory - n, lpc, extrapolation_len, mem);
    }
    {
      float s2 = 0.0f;
      for (std::size_t i = 0; i < extrapolation_len; ++i) {
        const float t = buf[kHistory - n + i];
        s2 += t * t;
      }
      // Output with five times the source energy or more is treated as a runaway filter and muted.
      // The negated test also catches NaN, for which every comparison is false.
      if (!(s1 > 0.2f * s2)) {
        std::fill_n(buf + kHistory - n, extrapolation_len, 0.0f);
      } else if (s1 < s2) {
        const float ratio = std::sqrt((s1 + 1.0f) / (s2 + 1.0f));
        for (std::size_t i = 0; i < overlap; ++i) {
          // The gain moves gradually from 1 towards ratio across the overlap, avoiding a step
          // where concealment begins.
          const float g = 1.0f - window[i] * (1.0f - ratio);
          buf[kHistory - n + i] = g * buf[kHistory - n + i];
        }
        for (std::size_t i = overlap; i < extrapolation_len; ++i) buf[kHistory - n + i] = ratio * buf[kHistory - n + i];
      }
    }
    // Undo the post-filter over the overlap that the next frame filters again.
    {
      const float* x = buf + kHistory;
      const float g = -st.postfilter_gain;
      const std::size_t ts = std::min<std::size_t>(st.postfilter_tapset, 2);
      const float g0 = g * kCombGains[ts][0], g1 = g * kCombGains[ts][1], g2 = g * kCombGains[ts][2];
      const std::ptrdiff_t t = std::max<std::int32_t>(st.postfilter_period, 15);
      for (std::size_t i = 0; i < overlap; ++i) {
        const auto k = static_cast<std::ptrdiff_t>(i);
        // Results go to etmp rather than back into x, so each tap reads samples that have not been
        // altered.
        etmp[i] = g == 0.0f ? x[k] : comb_tap(x[k], x[k - t - 2], x[k - t - 1], x[k - t], x[k - t + 1], x[k - t + 2], g0, g1, g2);
      }
    }
    for (std::size_t i = 0; i < overlap / 2; ++i) {
      // Folds the tail into the aliased form an inverse transform would have left, so the next
      // frame's overlap can combine with it. The fold is symmetric, hence overlap / 2 values
      // suffice.
      buf[kHistory + i] = window[i] * etmp[overlap - 1 - i] + window[overlap - i - 1] * etmp[i];
    }
  }
}

// Noise shaped by the decaying band energies (long losses, and the CELT part of hybrid frames).
void conceal_noise(CeltDecoder& st, std::size_t n, int lm, std::size_t channels) {
  const CeltMode& mode = *st.mode;
  const std::size_t start = st.start_band;
  const std::size_t end = std::min(st.end_band, kBandCount);
  const std::size_t eff_end = std::max(start, end);
  for (std::size_t c = 0; c < channels; ++c) {
    auto& mem = st.decode_mem[c];
    // Unlike conceal_pitch, this also moves the half overlap after kHistory, since the transform
    // below joins onto it.
    std::copy(mem.begin() + static_cast<std::ptrdiff_t>(n), mem.begin() + static_cast<std::ptrdiff_t>(kHistory + kOverlap / 2),
              mem.begin());
  }
  const float decay = st.loss_count == 0 ? 1.5f : 0.5f;
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t i = start; i < end; ++i) {
      float& e = st.old_band_e[c * kBandCount + i];
      // Energies sink by 1.5 on the first loss and 0.5 on later ones, but stop at the background
      // level. From 5 with a floor of 2 they go 3.5, 3.0, 2.5, 2.0 and then hold.
      e = std::max(st.background_log_e[c * kBandCount + i], e - decay);
    }
  }
  std::uint32_t seed = st.noise_seed;
  std::array<float, kMaxFrame> x;
  std::array<float, kMaxFrame> freq;
  for (std::size_t c = 0; c < channels; ++c) {
    std::fill_n(x.begin(), n, 0.0f);
    for (std::size_t i = start; i < eff_end; ++i) {
      const auto lo = static_cast<std::size_t>(mode.edge(i, lm));
      const auto hi = static_cast<std::size_t>(mode.edge(i + 1, lm));
      for (std::size_t j = lo; j < hi; ++j) {
        seed = seed * 1664525u + 1013904223u;
        // The signed shift keeps the top 12 bits, giving values from -2048 to 2047. Their scale
        // does not matter, because each band is normalised before its energy is applied.
        x[j] = static_cast<float>(static_cast<std::int32_t>(seed) >> 20);
      }
      vq::renormalise(std::span<float>(x.data() + lo, hi - lo), 1.0f);
    }
    std::fill_n(freq.begin(), n, 0.0f);
    bands::denormalise(mode, std::span<const float>(x.data(), n), std::span<float>(freq.data(), n),
                       std::span<const float>(st.old_band_e).subspan(c * kBandCount, kBandCount), start, eff_end, lm,
                       false);
    const mdct::Mdct& t = st.mdct_lookups[static_cast<std::size_t>(3 - lm)];
    (void)t.backward(std::span<const float>(freq.data(), n), mode.window,
                     std::span<float>(st.decode_mem[c]).subspan(kHistory - n, n + kOverlap));
  }
  // Storing the advanced seed keeps successive concealed frames from repeating the same noise.
  st.noise_seed = seed;
}

}  // namespace

// samples is the length per channel at the output rate, and the result is interleaved. An
// unsupported rate gives an empty vector and an unsupported length gives zeros, both without
// touching st.
std::vector<float> conceal_frame(CeltDecoder& st, std::size_t samples, std::size_t channels) {
  const int ds = downsample_for(st.sample_rate);
  if (ds == 0) return {};
  const std::size_t ch = channels == 0 ? 1 : std::min<std::size_t>({channels, st.channels, 2});
  std::vector<float> out(samples * ch, 0.0f);
  const std::size_t n = samples * static_cast<std::size_t>(ds);
  const int lm = lm_for(n);
  if (lm < 0) return out;
  // Pitch repetition serves at most the first five losses in a row. A loss directly after a single
  // received frame that itself followed a loss also takes the noise path, through skip_plc.
  const bool noise = st.loss_count >= 5 || st.start_band != 0 || st.skip_plc;
  if (noise) {
    conceal_noise(st, n, lm, ch);
  } else {
    conceal_pitch(st, n, ch);
  }
  std::array<float, kMaxFrame> emph;
  for (std::size_t c = 0; c < ch; ++c) {
    const auto& mem = st.decode_mem[c];
    // Using the decoder's own de-emphasis memory keeps the output continuous from decoded to
    // concealed audio and back.
    deemphasis(std::span<const float>(mem).subspan(kHistory - n, n), st.preemph_mem[c], std::span<float>(emph.data(), n));
    for (std::size_t k = 0; k < samples; ++k) out[k * ch + c] = emph[k * static_cast<std::size_t>(ds)];
  }
  // Counted after concealment, because the helpers take a count of zero to mean the first loss.
  st.loss_count = saturating_inc(st.loss_count);
  return out;
}

}  // namespace opus_decoder::celt
