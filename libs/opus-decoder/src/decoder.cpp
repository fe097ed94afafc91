/*
 * Turns an Opus packet, or the absence of one, into interleaved PCM. The public calls check the
 * output size and then run decode_pcm, which sends each frame through decode_one_frame or, for a
 * loss, fills the gap with conceal_span. SILK and CELT output is summed in pcm_ as floats in
 * 16-bit scale and rounded when it is copied out. Mode, redundancy and frame length of the
 * previous frame decide resets, fades and concealment, so packets must be fed in stream order.
 */
#include "opus-decoder/decoder.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "opus-decoder/tables.hpp"

namespace opus_decoder {

namespace {

// kNone equals the initial value of prev_mode_ and means that no frame has been decoded since
// creation or reset.
enum Mode : std::uint8_t { kSilkOnly = 0, kHybrid = 1, kCeltOnly = 2, kNone = 255 };

// The configuration number is the top five bits of the byte, so 0x60 and 0x80 are configurations
// 12 and 16: 0 to 11 are SILK, 12 to 15 hybrid and 16 to 31 CELT.
Mode mode_of(std::uint8_t toc) {
  if (toc < 0x60) return kSilkOnly;
  if (toc < 0x80) return kHybrid;
  return kCeltOnly;
}

std::span<const float> celt_window() { return tables::window; }

// One Opus frame of SILK output: 60 ms of two channels at 48 kHz.
constexpr std::size_t kMaxSilkOutput = 2 * 2880;
// A 5 ms redundancy or transition buffer of two channels at 48 kHz.
constexpr std::size_t kMaxFadeBuffer = 2 * 240;

}  // namespace

void smooth_fade(std::span<const float> in1, std::span<const float> in2, std::span<float> out, std::size_t overlap,
                 std::size_t channels, std::span<const float> window, std::uint32_t rate) {
  // The window is laid out for 48 kHz, so lower rates step through it. At 16 kHz the step is 3,
  // and a 40-sample fade reads entries 0, 3, up to 117.
  const std::size_t inc = 48000 / rate;
  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t i = 0; i < overlap; ++i) {
      const float w = window[i * inc];
      // The two gains, g and 1 - g, add up to one, so a signal that is equal in both inputs passes
      // unchanged.
      const float g = w * w;
      const std::size_t k = i * channels + c;
      out[k] = (1.0f - g) * in1[k] + g * in2[k];
    }
  }
}

void crossfade_start(std::span<const float> src, std::span<float> dst, std::size_t overlap, std::size_t channels,
                     std::span<const float> window, std::uint32_t rate) {
  if (overlap == 0 || channels == 0) return;
  const std::size_t head = overlap * channels;
  const std::size_t copy = std::min({head, src.size(), dst.size()});
  std::copy_n(src.begin(), copy, dst.begin());
  // With less than one sample per channel left after the copied head there is nothing to fade.
  // This test also keeps the subtraction below from wrapping.
  if (src.size() < head + channels || dst.size() < head + channels) return;
  const std::size_t remaining = std::min(src.size(), dst.size()) - head;
  // Shortens the fade to what both buffers hold. With 240 samples per channel in src and an
  // overlap of 120, samples 0 to 119 are copied and 120 to 239 are faded.
  const std::size_t k = std::min(overlap, remaining / channels);
  // Each output sample depends only on the inputs at its own index, so the
  // fade runs in place.
  smooth_fade(src.subspan(head), dst.subspan(head), dst.subspan(head), k, channels, window, rate);
}

namespace {

// Nearest integer, halves away from zero, limited to the 16-bit range.
std::int16_t to_int16(float v) {
  // NaN is the one value unequal to itself. It has to go before the cast, which is undefined for
  // NaN.
  v = v == v ? v : 0.0f;
  v = std::min(std::max(v, -32768.0f), 32767.0f);
  const int t = static_cast<int>(v);  // in range after the clamp
  const float frac = v - static_cast<float>(t);
  // Truncation leaves a signed fraction that decides the last step: 2.5 gives 2 and then 3, -2.5
  // gives -2 and then -3. The clamped limits have no fraction, so the result cannot leave the
  // 16-bit range.
  return static_cast<std::int16_t>(t + (frac >= 0.5f ? 1 : 0) - (frac <= -0.5f ? 1 : 0));
}

#if defined(__SSE2__)
// Four samples of to_int16 as 32-bit integers: truncation, then the exact
// fraction decides the step away from zero.
inline __m128i round_clip4(__m128 v) {
  v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN to 0
  v = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
  const __m128i t = _mm_cvttps_epi32(v);
  const __m128 frac = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
  // A true comparison yields all ones, which is -1 as an integer. Subtracting `up` therefore adds
  // one, and adding `down` takes one away.
  const __m128i up = _mm_castps_si128(_mm_cmpge_ps(frac, _mm_set1_ps(0.5f)));
  const __m128i down = _mm_castps_si128(_mm_cmple_ps(frac, _mm_set1_ps(-0.5f)));
  return _mm_add_epi32(_mm_sub_epi32(t, up), down);
}
#endif

void to_int16(const float* in, std::int16_t* out, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    const __m128i a = round_clip4(_mm_loadu_ps(in + i));
    const __m128i b = round_clip4(_mm_loadu_ps(in + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
  }
#endif
  // The scalar tail rounds by the same rule as the vector loop, so a sample's value does not
  // depend on its position or on SSE2.
  for (; i < n; ++i) out[i] = to_int16(in[i]);
}

// The 16-bit samples as floats, divided by 32768.
void to_float(const float* in, float* out, std::size_t n) {
  // Float output takes the same rounding and clip as integer output, so both calls give matching
  // samples: 16384.3 becomes 16384 and then 0.5.
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
  for (; i + 4 <= n; i += 4) {
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(round_clip4(_mm_loadu_ps(in + i))), scale));
  }
#endif
  for (; i < n; ++i) out[i] = static_cast<float>(to_int16(in[i])) * (1.0f / 32768.0f);
}

}  // namespace

Decoder::Decoder(std::uint32_t sample_rate, std::uint8_t channels)
    : celt_(sample_rate, channels), silk_(sample_rate, channels), sample_rate_(sample_rate), channels_(channels) {}

Result<Decoder> Decoder::create(std::uint32_t sample_rate, std::size_t channels) {
  // This test precedes the rate check, so it decides which error is returned when both arguments
  // are bad: 300 channels at 44100 Hz reports "channels", while 3 channels reports "sample_rate".
  if (channels >= 256) return std::unexpected(Error::invalid_argument("channels"));
  if (sample_rate != 8000 && sample_rate != 12000 && sample_rate != 16000 && sample_rate != 24000 &&
      sample_rate != 48000) {
    return std::unexpected(Error::invalid_argument("sample_rate"));
  }
  if (channels != 1 && channels != 2) return std::unexpected(Error::invalid_argument("channels"));
  return Decoder(sample_rate, static_cast<std::uint8_t>(channels));
}

// Clearing the last duration makes a concealment call right after a reset return 0 samples. pcm_
// keeps its storage, as its contents are rewritten before use.
void Decoder::reset() {
  celt_.reset();
  silk_.reset();
  prev_mode_ = kNone;
  prev_redundancy_ = false;
  loss_count_ = 0;
  last_packet_duration_ = 0;
  last_frame_size_ = 0;
  final_range_ = 0;
}

Result<std::size_t> Decoder::decode_float(std::span<const std::uint8_t> packet, std::span<float> out, bool fec) {
  if (packet.empty() || fec) return decode_float_impl(nullptr, out);
  auto parsed = parse_opus_packet(packet);
  if (!parsed) return std::unexpected(Error::from(parsed.error()));
  return decode_float_impl(&*parsed, out);
}

Result<std::size_t> Decoder::decode_float(const ParsedPacket& packet, std::span<float> out, bool fec) {
  return decode_float_impl(fec ? nullptr : &packet, out);
}

Result<std::size_t> Decoder::decode_float_impl(const ParsedPacket* packet, std::span<float> out) {
  // frame_size counts samples at 48 kHz. Three frames of 960 at an output rate of 16 kHz give 960
  // * 3 * 16000 / 48000 = 960 samples per channel.
  const std::size_t n = packet == nullptr
                            ? last_packet_duration_
                            : packet->frame_size * packet->frame_count * sample_rate_ / 48000;
  // Checked before any decoding, so a call with too little room leaves the decoder state as it was
  // and can be repeated with a larger buffer.
  if (out.size() < n * channels_) return std::unexpected(Error::buffer_too_small());
  auto m = decode_pcm(packet);
  if (!m) return std::unexpected(Error::from(m.error()));
  const std::size_t count = std::min(*m * channels_, out.size());
  to_float(pcm_.data(), out.data(), count);
  return *m;
}

Result<std::size_t> Decoder::decode(std::span<const std::uint8_t> packet, std::span<std::int16_t> out, bool fec) {
  if (packet.empty() || fec) {
    auto m = decode_frame(nullptr, out);
    if (!m) return std::unexpected(Error::from(m.error()));
    return *m;
  }
  auto parsed = parse_opus_packet(packet);
  if (!parsed) return std::unexpected(Error::invalid_packet());
  auto m = decode_frame(&*parsed, out);
  if (!m) return std::unexpected(Error::from(m.error()));
  return *m;
}

Result<std::size_t> Decoder::decode(const ParsedPacket& packet, std::span<std::int16_t> out, bool fec) {
  auto m = decode_frame(fec ? nullptr : &packet, out);
  if (!m) return std::unexpected(Error::from(m.error()));
  return *m;
}

DecodeResult<std::size_t> Decoder::decode_frame(const ParsedPacket* packet, std::span<std::int16_t> out) {
  const std::size_t n = packet == nullptr ? last_packet_duration_
                                          : packet->frame_size * packet->frame_count * sample_rate_ / 48000;
  const std::size_t needed = n * channels_;
  if (out.size() < needed) return decode_fail(OutputTooSmall{needed, out.size()});
  auto m = decode_pcm(packet);
  if (!m) return m;
  to_int16(pcm_.data(), out.data(), *m * channels_);
  return *m;
}

DecodeResult<std::size_t> Decoder::decode_pcm(const ParsedPacket* packet) {
  const std::size_t ch = channels_;
  if (packet == nullptr) {
    const std::size_t n = last_packet_duration_;
    // With no earlier packet there is no duration to fill, and the call succeeds with 0 samples.
    if (n == 0) return 0;
    if (pcm_.size() < n * ch) pcm_.resize(n * ch);
    auto r = conceal_span(n, std::span(pcm_).first(n * ch));
    if (!r) return std::unexpected(r.error());
    // Counted after concealment, so the first lost packet is concealed with a count of 0. The
    // counter stops at its maximum instead of wrapping.
    if (loss_count_ < UINT32_MAX) ++loss_count_;
    return n;
  }
  const ParsedPacket& p = *packet;
  const std::size_t n = p.frame_size * p.frame_count * sample_rate_ / 48000;
  if (pcm_.size() < n * ch) pcm_.resize(n * ch);
  std::size_t offset = 0;
  for (std::size_t fi = 0; fi < p.frame_count; ++fi) {
    auto m = decode_one_frame(p, fi, std::span(pcm_).subspan(offset * ch));
    // An error leaves the packet duration and loss count untouched, but frames decoded before it
    // have already advanced the layer states.
    if (!m) return std::unexpected(m.error());
    offset += *m;
  }
  last_frame_size_ = p.frame_size * sample_rate_ / 48000;
  loss_count_ = 0;
  last_packet_duration_ = offset;
  return offset;
}

// n samples per channel of concealment in pieces of at most one frame of the
// last packet, each piece a length the layers conceal (2.5, 5, 10 or 20 ms).
DecodeResult<void> Decoder::conceal_span(std::size_t n, std::span<float> out) {
  const std::size_t ch = channels_;
  std::fill_n(out.begin(), n * ch, 0.0f);
  prev_redundancy_ = false;
  if (prev_mode_ == kNone) return {};
  const std::size_t f20 = sample_rate_ / 50, f10 = f20 / 2, f5 = f10 / 2;
  // At 48 kHz a lost 60 ms frame of 2880 samples becomes three pieces of 960. A 15 ms remainder of
  // 720 becomes 480 and then 240.
  const std::size_t frame = last_frame_size_ > 0 ? last_frame_size_ : n;
  std::size_t at = 0;
  while (at < n) {
    std::size_t take = std::min(n - at, frame);
    if (take > f20) {
      take = f20;
    } else if (take < f20) {
      if (take > f10) {
        // Lengths between 10 and 20 ms are cut to 10 ms, and the loop picks up the rest on its
        // next pass.
        take = f10;
      } else if (prev_mode_ != kSilkOnly && take > f5 && take < f10) {
        take = f5;
      }
    }
    auto r = conceal_piece(take, out.subspan(at * ch, take * ch));
    if (!r) return r;
    at += take;
  }
  return {};
}

DecodeResult<void> Decoder::conceal_piece(std::size_t n, std::span<float> out) {
  const std::size_t ch = channels_;
  std::fill_n(out.begin(), n * ch, 0.0f);
  // Hybrid runs both branches: SILK writes the samples first and CELT adds its own on top, so the
  // order matters.
  if (prev_mode_ == kSilkOnly || prev_mode_ == kHybrid) {
    std::array<std::int16_t, kMaxSilkOutput> silk;
    auto r = silk::conceal(silk_, n, silk.data(), std::min(silk.size(), n * ch), loss_count_);
    if (!r) return std::unexpected(r.error());
    for (std::size_t i = 0; i < n * ch; ++i) out[i] = static_cast<float>(silk[i]);
  }
  if (prev_mode_ == kHybrid || prev_mode_ == kCeltOnly) {
    // In hybrid mode CELT covers the bands from 17 up. The start band goes back to 0 afterwards
    // because it stays in the shared CELT state.
    celt_.set_start_band(prev_mode_ == kHybrid ? 17 : 0);
    const std::vector<float> pcm = celt_.conceal_frame(n, channels_);
    celt_.set_start_band(0);
    const std::size_t count = std::min(pcm.size(), n * ch);
    for (std::size_t i = 0; i < count; ++i) out[i] += pcm[i];
  }
  return {};
}

DecodeResult<std::size_t> Decoder::decode_one_frame(const ParsedPacket& p, std::size_t fi, std::span<float> dst) {
  const auto frame = p.frame(fi);
  const std::size_t ch = channels_;
  const std::size_t audiosize = p.frame_size * sample_rate_ / 48000;
  // A frame of 0 or 1 byte carries nothing: it is concealed like a loss, in
  // the previous mode, with no final range.
  if (frame.size() <= 1) {
    // Set before conceal_span, which uses it as the largest piece length.
    last_frame_size_ = audiosize;
    auto r = conceal_span(audiosize, dst.first(audiosize * ch));
    if (!r) return std::unexpected(r.error());
    final_range_ = 0;
    return audiosize;
  }

  const Mode mode = mode_of(p.toc);
  const std::uint32_t config = p.config();
  const std::uint32_t coded = p.channels;
  const std::size_t f5 = sample_rate_ / 200;
  const std::size_t f2_5 = sample_rate_ / 400;
  const auto window = celt_window();

  // A change between CELT-only and the SILK modes needs a fade. A move to CELT-only is exempt when
  // the previous frame ended with a redundant CELT frame that already covered the change.
  bool transition = prev_mode_ != kNone && ((mode == kCeltOnly && prev_mode_ != kCeltOnly && !prev_redundancy_) ||
                                            (mode != kCeltOnly && prev_mode_ == kCeltOnly));
  std::array<float, kMaxFadeBuffer> transition_pcm;
  const std::size_t transition_n = std::min(f5, audiosize);
  bool have_transition_pcm = false;
  if (transition && mode == kCeltOnly) {
    // The previous mode's concealment continues the signal into the new one.
    auto r = conceal_piece(transition_n, std::span(transition_pcm).first(transition_n * ch));
    if (!r) return std::unexpected(r.error());
    have_transition_pcm = true;
  }

  RangeDecoder rd(frame);
  std::size_t celt_len = frame.size();
  std::size_t m = audiosize;
  bool redundancy = false;
  bool celt_to_silk = false;
  std::size_t rb = 0;
  if (mode != kCeltOnly) {
    // SILK's history is stale after CELT-only frames, so it starts afresh.
    if (prev_mode_ == kCeltOnly) silk_.reset();
    std::array<std::int16_t, kMaxSilkOutput> silk;
    // SILK reads first from rd, and in hybrid mode the redundancy fields and the CELT data follow
    // from the same range decoder.
    auto r = silk::decode_frame(silk_, rd, frame.size(), p.frame_size, config, coded, mode == kHybrid, silk.data(),
                                std::min(silk.size(), dst.size()));
    if (!r) return std::unexpected(r.error());
    m = r->samples;
    for (std::size_t i = 0; i < m * ch; ++i) dst[i] = static_cast<float>(silk[i]);
    if (mode == kSilkOnly) {
      redundancy = r->redundancy;
      celt_to_silk = r->celt_to_silk;
      rb = std::min(r->redundancy_bytes, frame.size());
      celt_len = frame.size() - rb;
    } else if (rd.tell() + 37 <= static_cast<std::int32_t>(8 * frame.size())) {
      redundancy = rd.decode_bit_logp(12);
      if (redundancy) {
        celt_to_silk = rd.decode_bit_logp(1);
        // The coded value 0 to 255 stands for a length of 2 to 257 bytes, taken from the end of
        // the frame.
        rb = rd.decode_uint(256) + 2;
        if (rb > frame.size() || static_cast<std::int64_t>(frame.size() - rb) * 8 < rd.tell()) {
          // Only a damaged frame codes more redundancy than it holds: its
          // CELT part is concealed.
          celt_len = 0;
          rb = 0;
          redundancy = false;
          celt_to_silk = false;
        } else {
          celt_len = frame.size() - rb;
          // Moves the end of the range decoder's data in front of the redundant bytes, so the main
          // CELT part does not read into them.
          rd.shrink_storage(rb);
        }
      }
    }
  }
  // The redundant frame bridges the mode change itself. This is why concealment for a move away
  // from CELT-only waits until here, when the redundancy flag is known.
  if (redundancy) transition = false;
  if (transition && mode != kCeltOnly) {
    auto r = conceal_piece(transition_n, std::span(transition_pcm).first(transition_n * ch));
    if (!r) return std::unexpected(r.error());
    have_transition_pcm = true;
  }
  // Zero means no override, which is the case for hybrid and CELT-only configurations.
  const std::size_t end_band = config <= 3 ? 13 : config <= 11 ? 17 : 0;

  std::array<float, kMaxFadeBuffer> redundant;
  const std::span<float> redundant_pcm = std::span(redundant).first(f5 * ch);
  std::uint32_t redundant_range = 0;
  std::size_t d = 0;
  // On a move from CELT to SILK the redundant frame continues the old CELT signal, so it is
  // decoded before the main part can reset or advance that state.
  if (redundancy && celt_to_silk) {
    celt_.set_start_band(0);
    if (end_band != 0) celt_.set_end_band_override(end_band);
    std::fill(redundant_pcm.begin(), redundant_pcm.end(), 0.0f);
    auto dr = celt_.decode_redundant_frame(frame.last(rb), 240, config, coded, redundant_pcm);
    celt_.set_end_band_override(std::nullopt);
    if (!dr) return std::unexpected(dr.error());
    d = *dr;
    redundant_range = celt_.final_range();
  }

  const std::span<float> here = dst.first(m * ch);
  std::uint32_t final_range = 0;
  if (mode != kSilkOnly) {
    // A new mode starts CELT from a clean state, unless the previous frame's trailing redundant
    // frame has already prepared it. Transition concealment ran earlier because it needs the old
    // state.
    if (mode != prev_mode_ && prev_mode_ != kNone && !prev_redundancy_) celt_.reset();
    celt_.set_start_band(mode == kHybrid ? 17 : 0);
    if (celt_len <= 1) {
      if (mode == kCeltOnly) std::fill(here.begin(), here.end(), 0.0f);
      const std::vector<float> pcm = celt_.conceal_frame(m, channels_);
      for (std::size_t i = 0; i < std::min(pcm.size(), here.size()); ++i) here[i] += pcm[i];
    } else {
      // For hybrid the CELT output is added to the SILK samples already in `here`.
      auto c = celt_.decode_frame(rd, p.frame_size, config, coded, here, mode == kHybrid);
      if (!c) {
        celt_.set_start_band(0);
        return std::unexpected(c.error());
      }
      if (mode == kCeltOnly) m = *c;
      final_range = rd.rng();
    }
    celt_.set_start_band(0);
  } else {
    final_range = silk_.final_range;
    // The CELT high band of a hybrid frame rings out over the first 2.5 ms.
    if (prev_mode_ == kHybrid && !(redundancy && celt_to_silk && prev_redundancy_)) {
      static constexpr std::uint8_t kSilence[2] = {0xFF, 0xFF};
      celt_.set_start_band(0);
      if (end_band != 0) celt_.set_end_band_override(end_band);
      RangeDecoder sd(kSilence);
      auto c = celt_.decode_frame(sd, 120, config, coded, here.first(std::min(here.size(), f2_5 * ch)), true);
      celt_.set_end_band_override(std::nullopt);
      if (!c) return std::unexpected(c.error());
    }
  }
  if (mode != kCeltOnly && celt_len <= 1) final_range = 0;

  // On a move from SILK to CELT the redundant frame is decoded last, from a reset state. The next
  // CELT frame continues from it, and prev_redundancy_ keeps that frame from resetting again.
  if (redundancy && !celt_to_silk) {
    celt_.reset();
    celt_.set_start_band(0);
    if (end_band != 0) celt_.set_end_band_override(end_band);
    std::fill(redundant_pcm.begin(), redundant_pcm.end(), 0.0f);
    auto dr = celt_.decode_redundant_frame(frame.last(rb), 240, config, coded, redundant_pcm);
    celt_.set_end_band_override(std::nullopt);
    if (!dr) return std::unexpected(dr.error());
    d = *dr;
    redundant_range = celt_.final_range();
    if (d == f5 && m >= f2_5) {
      // The second half of the 5 ms redundant frame fades in over the last 2.5 ms of output. For
      // 20 ms at 48 kHz the tail starts at sample 840 of 960.
      const std::span<float> tail = here.subspan((m - f2_5) * ch);
      smooth_fade(tail, redundant_pcm.subspan(f2_5 * ch), tail, f2_5, ch, window, sample_rate_);
    }
  }
  if (redundancy && celt_to_silk) {
    // The redundant frame replaces the first 2.5 ms and fades into the decoded signal over the
    // next 2.5 ms.
    crossfade_start(redundant_pcm, here, std::min(d / 2, f2_5), ch, window, sample_rate_);
  }
  if (have_transition_pcm && transition) {
    const std::span<const float> t = std::span(transition_pcm).first(transition_n * ch);
    // Frames of 5 ms or more play 2.5 ms of concealment and then fade for 2.5 ms. A shorter frame
    // has room only for the fade.
    if (audiosize >= f5) {
      crossfade_start(t, here, f2_5, ch, window, sample_rate_);
    } else {
      smooth_fade(t, here, here, std::min(f2_5, m), ch, window, sample_rate_);
    }
  }

  // Without redundancy the second term is 0 and the main range stands alone.
  final_range_ = final_range ^ redundant_range;
  prev_mode_ = mode;
  // Only redundancy at the end of a frame is remembered, since that is the kind which prepares
  // CELT for the next frame.
  prev_redundancy_ = redundancy && !celt_to_silk;
  last_frame_size_ = audiosize;
  return m;
}

}  // namespace opus_decoder
