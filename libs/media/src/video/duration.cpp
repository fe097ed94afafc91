/*
 * Converts between floating-point seconds, whole seconds plus nanoseconds, and one 64-bit
 * nanosecond count, clamping at the ends of the range instead of wrapping.
 */
#include "media/video/duration.hpp"

namespace media::video {

Duration Duration::from_secs_f64(double s) noexcept {
  if (!(s > 0)) return {};
  // 2^64 seconds cannot be held; saturate instead of wrapping.
  if (s >= 18446744073709551616.0) return max();
  double whole = std::floor(s);
  double frac_ns = std::round((s - whole) * 1e9);
  auto secs = static_cast<std::uint64_t>(whole);
  // Rounding can fill a whole second: 1.9999999999 gives 1 s and 10^9 ns, carried to 2 s and 0 ns.
  if (frac_ns >= 1e9) {
    if (secs == std::numeric_limits<std::uint64_t>::max()) return max();
    ++secs;
    frac_ns -= 1e9;
  }
  return {secs, static_cast<std::uint32_t>(frac_ns)};
}

std::uint64_t Duration::as_nanos_saturating() const noexcept {
  constexpr std::uint64_t lim = std::numeric_limits<std::uint64_t>::max();
  // Dividing the limit keeps the test itself from overflowing.
  if (secs > (lim - nanos) / nanos_per_sec) return lim;
  return secs * nanos_per_sec + nanos;
}

}  // namespace media::video
