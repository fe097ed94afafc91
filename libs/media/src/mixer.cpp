/*
 * Sums the clips that overlap a time window into an interleaved float buffer. Times are turned
 * into frame counts by one rounding helper, which gives each clip's place in the output and its
 * starting frame in the source. The total is soft-clipped once, after all clips are added.
 */
#include "media/mixer.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"

namespace media::mixer {

std::uint64_t frames(Duration span, std::uint32_t rate) noexcept {
  return base::round_saturate<std::uint64_t>(span.as_secs_f64() * static_cast<double>(rate));
}

Duration Clip::duration() const noexcept {
  // Zero channels or a zero rate count as 1 here, which avoids dividing by zero.
  const std::size_t ch = channels == 0 ? 1 : channels;
  const std::uint64_t n = samples.size() / ch;
  const double rate = sample_rate == 0 ? 1.0 : static_cast<double>(sample_rate);
  return Duration::from_secs_f64(static_cast<double>(n) / rate);
}

Duration Clip::end() const noexcept { return audio::saturating_add(start, duration()); }

void Mixer::add(Clip clip) { clips_.push_back(std::move(clip)); }

bool Mixer::remove(std::uint64_t id) {
  const auto before = clips_.size();
  std::erase_if(clips_, [id](const Clip& c) { return c.id == id; });
  return clips_.size() != before;
}

void Mixer::set_gain(float gain) { gain_ = std::clamp(gain, 0.0f, 2.0f); }

std::vector<float> Mixer::mix(Duration from, Duration to, std::uint32_t rate, std::uint16_t channels) const {
  if (channels == 0 || rate == 0 || to <= from) return {};
  const std::uint64_t w = frames(audio::saturating_sub(to, from), rate);
  std::vector<float> out(static_cast<std::size_t>(w) * channels, 0.0f);
  for (const Clip& clip : clips_) {
    // Written as a negated comparison so that a NaN gain is skipped too.
    if (clip.muted || !(clip.gain > 0.0f) || clip.samples.empty() || clip.channels == 0) continue;
    const Duration end = clip.end();
    if (!(from < end && clip.start < to)) continue;
    const Duration overlap_start = std::max(from, clip.start);
    const Duration overlap_end = std::min(to, end);
    // o and s are the output frames where the overlap begins and ends. For a window from 1 s at
    // 48000, a clip starting at 1.5 s gets o = 24000. Rounding can push s past w, so n is also
    // capped by the room left.
    const std::uint64_t o = frames(audio::saturating_sub(overlap_start, from), rate);
    const std::uint64_t s = frames(audio::saturating_sub(overlap_end, from), rate);
    const std::uint64_t n = s > o ? std::min(w > o ? w - o : 0, s - o) : 0;
    if (n == 0) continue;
    const std::uint64_t a = frames(audio::saturating_sub(overlap_start, clip.start), clip.sample_rate);
    const float g = clip.gain * gain_;
    const std::uint64_t clip_ch = clip.channels;
    for (std::uint64_t j = 0; j < n; ++j) {
      for (std::uint64_t c = 0; c < channels; ++c) {
        // Clip channels repeat over the output: mono feeds every channel, and stereo into four
        // gives 0, 1, 0, 1.
        const std::uint64_t v = clip_ch * (a + j) + (c % clip_ch);
        const std::uint64_t u = (o + j) * channels + c;
        if (v < clip.samples.size() && u < out.size()) out[u] += clip.samples[v] * g;
      }
    }
  }
  for (float& x : out) x = std::tanh(x);
  return out;
}

}  // namespace media::mixer
