#include "gfx/window/pacing.hpp"

#include <algorithm>

namespace gfx::window::pacing {

std::optional<Instant> Pacer::next_step(bool hidden) const {
  const Instant earliest =
      last_step ? *last_step + std::chrono::duration_cast<Clock::duration>(active_period) : origin;
  if (due || (animating && !hidden)) return earliest;
  std::optional<Instant> next;
  if (wake_at) next = std::max(earliest, clock.time_point(*wake_at));
  if (hidden && last_step) {
    const Instant floor = *last_step + std::chrono::duration_cast<Clock::duration>(hidden_period);
    if (!next || floor < *next) next = floor;
  }
  return next;
}

}  // namespace gfx::window::pacing
