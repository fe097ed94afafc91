/*
 * Works out when the next frame or hidden step is due, by moving a single deadline that the wait
 * loop, input and wakes all share. Waiting may push the deadline out towards the application's
 * wake time, while input and wakes pull it back to within one active period.
 */
#include "gfx/window/pacing.hpp"

#include <algorithm>

namespace gfx::window::pacing {

namespace {

Clock::duration as_clock(std::chrono::nanoseconds d) { return std::chrono::duration_cast<Clock::duration>(d); }

// `at` moved by `ns`, stopping at the end of the clock's range.
Instant later(Instant at, std::int64_t ns) {
  // Comparing with the room left avoids overflow in the addition for very distant wake times.
  const std::int64_t room = Instant::max().time_since_epoch().count() - at.time_since_epoch().count();
  if (ns >= room) return Instant::max();
  return at + as_clock(std::chrono::nanoseconds(ns));
}

}  // namespace

Instant Pacer::wake_target() const {
  return later(origin, wake_at ? std::max<std::int64_t>(wake_at->ns(), 0) : 0);
}

std::pair<Instant, bool> Pacer::next_deadline(Instant now) {
  if (now >= deadline) {
    const bool fast = animating || idle_frames < idle_threshold;
    deadline = now + as_clock(fast ? active_period : idle_period);
    return {deadline, true};
  }
  if (animating || !wake_at) return {deadline, false};
  const Instant target = wake_target();
  if (target <= deadline) return {deadline, false};
  // With now at 0, the deadline at 16 ms and the target at 1000 ms, this gives 250 ms; the outer
  // max stops the deadline moving backwards.
  deadline = std::max(deadline, std::min(target, now + as_clock(wake_cap)));
  return {deadline, false};
}

bool Pacer::on_input(Instant now) {
  idle_frames = 0;
  wake_at.reset();
  const Instant soon = now + as_clock(active_period);
  // A pending deadline within one active period stands, so steady input cannot keep postponing the
  // frame.
  if (now >= deadline || deadline > soon) {
    deadline = soon;
    return true;
  }
  return false;
}

bool Pacer::on_wake(Instant now) {
  idle_frames = 0;
  wake_at.reset();
  const Instant soon = now + as_clock(active_period);
  deadline = std::min(deadline, soon);
  if (now >= deadline) {
    deadline = soon;
    return true;
  }
  return false;
}

Instant HiddenSteps::next(const Pacer& pacer) const {
  if (!last) return pacer.origin;
  Instant at = *last + as_clock(hidden_period);
  if (woken) at = *last;
  else if (pacer.wake_at) at = std::min(at, pacer.wake_target());
  return std::max(at, *last + as_clock(active_period));
}

}  // namespace gfx::window::pacing
