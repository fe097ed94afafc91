#pragma once
#include <cstdint>
#include <vector>

#include "media/audio/duration.hpp"

namespace media::audio {

// A decoded audio buffer.
struct PcmBuffer {
  std::vector<float> samples;  // interleaved
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;

  [[nodiscard]] Duration duration() const noexcept;
};

}  // namespace media::audio
