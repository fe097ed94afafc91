/*
 * Collects interleaved samples until a hop is complete, mixes it to mono into a ring buffer, and
 * runs one analysis step over the whole ring. The step windows the history, transforms it in
 * place, averages magnitudes over the bin ranges fixed by the constructor, and moves the stored
 * levels towards the new ones. Leftover samples wait for the next call, so results don't depend on
 * how the input is split.
 */
#include "media/spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numeric.hpp"

namespace media::spectrum {

namespace {

constexpr float kLowEdgeHz = 60.0f;
constexpr float kSpan = 200.0f;
constexpr float kNormaliser = 512.0f;
constexpr float kFloor = 0.000001f;
constexpr float kRangeDb = 60.0f;
constexpr float kTiltDb = 18.0f;
constexpr float kRise = 0.6f;
constexpr float kFall = 0.12f;

std::size_t bit_reverse(std::size_t i, unsigned bits) {
  std::size_t r = 0;
  for (unsigned b = 0; b < bits; ++b) {
    r = (r << 1) | (i & 1);
    i >>= 1;
  }
  return r;
}

}  // namespace

SpectrumAnalyzer::SpectrumAnalyzer(std::uint32_t sample_rate, std::uint16_t channels)
    : history_(kFftLen, 0.0f), re_(kFftLen, 0.0f), im_(kFftLen, 0.0f), channels_(channels <= 1 ? 1 : channels) {
  const float nyquist = static_cast<float>(sample_rate == 0 ? 1u : sample_rate) * 0.5f;
  for (std::size_t k = 0; k < kBands; ++k) {
    // Edges are spaced geometrically: edge k lies at 60 * 200^(k/24) Hz, so edge 12 is about 849
    // Hz. At a rate of 48000 that is 849 / 24000 * 1024, bin 36.
    const float f_lo = kLowEdgeHz * std::pow(kSpan, static_cast<float>(k) / static_cast<float>(kBands));
    const float f_hi = kLowEdgeHz * std::pow(kSpan, static_cast<float>(k + 1) / static_cast<float>(kBands));
    const auto lo_raw = base::saturate_cast<std::size_t>(f_lo / nyquist * 1024.0f);
    const auto hi_raw = base::saturate_cast<std::size_t>(f_hi / nyquist * 1024.0f);
    const std::size_t lo = std::min<std::size_t>(lo_raw, 1023);
    // Low bands can be narrower than one bin, so each gets at least one. At 48000 both edges of
    // band 1 fall in bin 3, and the range becomes 3 to 4. The SIZE_MAX test stops the increment
    // from wrapping.
    const std::size_t hi_floor = lo_raw == SIZE_MAX ? lo_raw : lo_raw + 1;
    const std::size_t hi = std::min<std::size_t>(std::max(hi_raw, hi_floor), 1024);
    table_[k] = {lo, hi};
  }
}

void SpectrumAnalyzer::spectrum_bands(std::span<const float> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  const std::size_t hop_samples = channels_ * kHop;
  std::size_t consumed = 0;
  while (pending_.size() - consumed >= hop_samples) {
    const float* frame = pending_.data() + consumed;
    for (std::size_t f = 0; f < kHop; ++f, frame += channels_) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels_; ++c) sum += frame[c];
      history_[write_index_] = sum / static_cast<float>(channels_);
      write_index_ = (write_index_ + 1) % kFftLen;
    }
    consumed += hop_samples;
    step();
  }
  // Consumed samples are erased once after the loop, not per hop, so the remainder moves only
  // once.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
}

void SpectrumAnalyzer::step() {
  const float two_pi = 2.0f * std::numbers::pi_v<float>;
  for (std::size_t t = 0; t < kFftLen; ++t) {
    const float w = 0.5f - 0.5f * std::cos(two_pi * static_cast<float>(t) / static_cast<float>(kFftLen));
    // write_index_ points at the oldest frame once the ring has advanced, so reading from there
    // puts the history in time order.
    re_[t] = w * history_[(write_index_ + t) % kFftLen];
    im_[t] = 0.0f;
  }
  // Radix-2 decimation in time, in place.
  for (std::size_t i = 0; i < kFftLen; ++i) {
    // 11 bits because 2^11 is 2048; kFftLen and this count must change together. Swapping only
    // when i < j handles each pair once.
    const std::size_t j = bit_reverse(i, 11);
    if (i < j) {
      std::swap(re_[i], re_[j]);
      std::swap(im_[i], im_[j]);
    }
  }
  for (std::size_t span = 2; span <= kFftLen; span *= 2) {
    const float angle = -two_pi / static_cast<float>(span);
    const float ws_re = std::cos(angle);
    const float ws_im = std::sin(angle);
    const std::size_t half = span / 2;
    for (std::size_t block = 0; block < kFftLen; block += span) {
      float w_re = 1.0f;
      float w_im = 0.0f;
      for (std::size_t i = 0; i < half; ++i) {
        const std::size_t a = block + i;
        const std::size_t b = a + half;
        const float v_re = re_[b] * w_re - im_[b] * w_im;
        const float v_im = re_[b] * w_im + im_[b] * w_re;
        re_[b] = re_[a] - v_re;
        im_[b] = im_[a] - v_im;
        re_[a] = re_[a] + v_re;
        im_[a] = im_[a] + v_im;
        // Rotates the twiddle factor by one step, which saves a sine and cosine per butterfly.
        const float n_re = w_re * ws_re - w_im * ws_im;
        const float n_im = w_re * ws_im + w_im * ws_re;
        w_re = n_re;
        w_im = n_im;
      }
    }
  }
  for (std::size_t k = 0; k < kBands; ++k) {
    const auto [lo, hi] = table_[k];
    float sum = 0.0f;
    for (std::size_t bin = lo; bin < hi; ++bin) sum += std::sqrt(re_[bin] * re_[bin] + im_[bin] * im_[bin]);
    // A full-scale sine centred on a bin peaks at 2048 / 4 = 512 under a Hann window, which this
    // division brings to 1.
    const float m = sum / (static_cast<float>(hi - lo) * kNormaliser);
    // The floor avoids the logarithm of zero and bounds silence at -120 dB.
    const float level_db = 20.0f * std::log10(std::max(m, kFloor));
    // At -30 dB band 0 gives (0 - 30 + 60) / 60 = 0.5, while band 23 gets the full 18 dB tilt and
    // gives 0.8.
    const float target = std::clamp(
        ((static_cast<float>(k) * kTiltDb) / static_cast<float>(kBands - 1) + level_db + kRangeDb) / kRangeDb, 0.0f,
        1.0f);
    // From 0 towards 1 the level goes 0.6, 0.84; from 1 towards 0 it goes only to 0.88.
    const float factor = target > values_[k] ? kRise : kFall;
    values_[k] = values_[k] + (target - values_[k]) * factor;
  }
}

// The band table and channel count stay, as they depend only on the constructor's arguments. re_
// and im_ are overwritten by each step.
void SpectrumAnalyzer::reset() {
  pending_.clear();
  std::fill(history_.begin(), history_.end(), 0.0f);
  write_index_ = 0;
  values_.fill(0.0f);
}

}  // namespace media::spectrum
