#include "media/audio/duration.hpp"

#include <cmath>

#include "base/numeric.hpp"

namespace media::audio {

Duration Duration::from_secs_f64(double s) noexcept {
  if (!(s > 0.0)) return {};
  const double whole = std::floor(s);
  if (whole >= 18446744073709551616.0) return {std::numeric_limits<std::uint64_t>::max(), kNanosPerSec - 1};
  auto secs = static_cast<std::uint64_t>(whole);
  auto nanos = base::round_saturate<std::uint64_t>((s - whole) * 1e9);
  if (nanos >= kNanosPerSec) {
    if (secs == std::numeric_limits<std::uint64_t>::max()) return {secs, kNanosPerSec - 1};
    ++secs;
    nanos -= kNanosPerSec;
  }
  return {secs, static_cast<std::uint32_t>(nanos)};
}

Duration saturating_add(Duration a, Duration b) noexcept {
  std::uint64_t secs = 0;
  if (__builtin_add_overflow(a.secs, b.secs, &secs)) return {std::numeric_limits<std::uint64_t>::max(), Duration::kNanosPerSec - 1};
  std::uint32_t nanos = a.nanos + b.nanos;
  if (nanos >= Duration::kNanosPerSec) {
    nanos -= Duration::kNanosPerSec;
    if (secs == std::numeric_limits<std::uint64_t>::max()) return {secs, Duration::kNanosPerSec - 1};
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
    --secs;
    nanos = a.nanos + Duration::kNanosPerSec - b.nanos;
  }
  return {secs, nanos};
}

}  // namespace media::audio
