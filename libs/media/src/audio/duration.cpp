/*
 * Adds and subtracts times in seconds and nanoseconds, stopping at the maximum or at zero instead
 * of wrapping.
 */
#include "media/audio/duration.hpp"

namespace media::audio {

Duration saturating_add(Duration a, Duration b) noexcept {
  std::uint64_t secs = 0;
  if (__builtin_add_overflow(a.secs, b.secs, &secs)) return Duration::max();
  std::uint32_t nanos = a.nanos + b.nanos;
  // One carry is enough when both nanos are below a second: 0.7 s + 0.6 s gives 1 s and 300000000
  // ns.
  if (nanos >= Duration::nanos_per_sec) {
    nanos -= Duration::nanos_per_sec;
    if (secs == std::numeric_limits<std::uint64_t>::max()) return Duration::max();
    ++secs;
  }
  return {secs, nanos};
}

Duration saturating_sub(Duration a, Duration b) noexcept {
  if (a <= b) return {};
  std::uint64_t secs = a.secs - b.secs;
  std::uint32_t nanos = 0;
  if (a.nanos >= b.nanos) {
    nanos = a.nanos - b.nanos;
  } else {
    // Cannot wrap: a is later than b with fewer nanos, so its secs are larger.
    --secs;
    nanos = a.nanos + Duration::nanos_per_sec - b.nanos;
  }
  return {secs, nanos};
}

}  // namespace media::audio
