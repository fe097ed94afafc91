/*
 * Computes a buffer's playing time from its sample count, taking zero channels or rate as one and
 * saturating if the nanosecond product overflows.
 */
#include "media/audio/pcm.hpp"

#include <limits>

namespace media::audio {

Duration PcmBuffer::duration() const noexcept {
  const std::uint64_t frames = samples.size() / (channels == 0 ? 1u : channels);
  std::uint64_t ns = 0;
  if (__builtin_mul_overflow(frames, std::uint64_t{1'000'000'000}, &ns)) ns = std::numeric_limits<std::uint64_t>::max();
  return Duration::from_nanos(ns / (sample_rate == 0 ? 1u : sample_rate));
}

}  // namespace media::audio
