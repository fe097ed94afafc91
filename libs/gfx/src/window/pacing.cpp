#include "gfx/window/pacing.hpp"

#include <algorithm>
#include <cmath>

namespace gfx::window::pacing {

namespace {

// Seconds as whole nanoseconds, to the nearest (ties to even); negative and
// NaN are 0, values beyond the clock's range are capped far out.
std::chrono::nanoseconds hint_duration(float seconds) {
  if (!(seconds > 0)) return std::chrono::nanoseconds(0);
  const double ns = std::nearbyint(static_cast<double>(seconds) * 1e9);
  constexpr double cap = 1e18;  // about 31 years
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns < cap ? ns : cap));
}

}  // namespace

std::optional<Instant> Pacer::next_step(bool hidden) const {
  const Instant earliest =
      last_step ? *last_step + std::chrono::duration_cast<Clock::duration>(active_period) : origin;
  if (due || (animating && !hidden)) return earliest;
  std::optional<Instant> next;
  if (wake_at)
    next = std::max(earliest, origin + std::chrono::duration_cast<Clock::duration>(hint_duration(*wake_at)));
  if (hidden && last_step) {
    const Instant floor = *last_step + std::chrono::duration_cast<Clock::duration>(hidden_period);
    if (!next || floor < *next) next = floor;
  }
  return next;
}

}  // namespace gfx::window::pacing
