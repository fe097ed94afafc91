#include "gfx/window/pacing.hpp"

#include <cfenv>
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

std::pair<Instant, bool> Pacer::next_deadline(Instant now) {
  if (now >= deadline) {
    const bool fast = animating || idle_frames < idle_threshold;
    deadline = now + std::chrono::duration_cast<Clock::duration>(fast ? active_period : idle_period);
    return {deadline, true};
  }
  if (animating || !wake_at) return {deadline, false};
  const Instant target = origin + std::chrono::duration_cast<Clock::duration>(hint_duration(*wake_at));
  if (target <= deadline) return {deadline, false};
  const Instant capped = std::min(target, now + std::chrono::duration_cast<Clock::duration>(wake_cap));
  deadline = std::max(deadline, capped);
  return {deadline, false};
}

bool Pacer::on_input(Instant now) {
  idle_frames = 0;
  wake_at.reset();
  const Instant soon = now + std::chrono::duration_cast<Clock::duration>(active_period);
  if (now >= deadline || deadline > soon) {
    deadline = soon;
    return true;
  }
  return false;
}

bool Pacer::on_wake(Instant now) {
  idle_frames = 0;
  wake_at.reset();
  const Instant soon = now + std::chrono::duration_cast<Clock::duration>(active_period);
  deadline = std::min(deadline, soon);
  if (now >= deadline) {
    deadline = soon;
    return true;
  }
  return false;
}

}  // namespace gfx::window::pacing
