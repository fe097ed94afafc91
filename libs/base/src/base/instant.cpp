/*
 * Moves a nanosecond count by floating-point seconds, clamping instead of overflowing.
 */
#include "base/instant.hpp"

#include <cmath>
#include <limits>

namespace base {

std::int64_t Instant::shifted(std::int64_t ns, double seconds) noexcept {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (std::isnan(seconds)) return ns;
  const double step_ns = std::nearbyint(seconds * 1e9);
  // 2^63 is one past max, so it must not be cast; -2^63 is exactly min and passes.
  if (step_ns >= 0x1p63) return max;
  if (step_ns < -0x1p63) return min;
  std::int64_t out = 0;
  if (__builtin_add_overflow(ns, static_cast<std::int64_t>(step_ns), &out)) return step_ns > 0 ? max : min;
  return out;
}

}  // namespace base
