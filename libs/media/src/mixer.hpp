#pragma once
// Renders a window of time from timed PCM clips into one interleaved buffer:
// each clip has a start, a gain and a mute flag; the sum goes through a tanh
// soft clipper.
#include <cstdint>
#include <vector>

#include "media/audio/duration.hpp"

namespace media::mixer {

using audio::Duration;

struct Clip {
  std::vector<float> samples;  // interleaved by frame
  Duration start;
  std::uint64_t id = 0;
  std::uint32_t sample_rate = 0;
  float gain = 1.0f;
  std::uint16_t channels = 1;
  bool muted = false;

  [[nodiscard]] Duration duration() const noexcept;
  [[nodiscard]] Duration end() const noexcept;
};

class Mixer {
public:
  Mixer() = default;

  void add(Clip clip);
  // Removes every clip with this id; true when at least one was removed.
  bool remove(std::uint64_t id);
  void set_gain(float gain);
  [[nodiscard]] float gain() const noexcept { return gain_; }
  [[nodiscard]] const std::vector<Clip>& clips() const noexcept { return clips_; }

  // Renders [from, to) at the given rate and channel count.
  [[nodiscard]] std::vector<float> mix(Duration from, Duration to, std::uint32_t rate, std::uint16_t channels) const;

private:
  std::vector<Clip> clips_;
  float gain_ = 1.0f;
};

// frames(s, r): s seconds at rate r, to the nearest frame (halves away from zero), saturating.
std::uint64_t frames(Duration span, std::uint32_t rate) noexcept;

}  // namespace media::mixer
