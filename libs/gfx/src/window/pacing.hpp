#pragma once
// When the window driver steps the application next. Nothing is polled: a
// frame comes on input, on a wake from another thread, at the time the
// application declared (its next wake), and every 16.667 ms while it
// animates; without any of these the loop sleeps. Frames never come closer
// than 16.667 ms apart. A hidden window is stepped by the same rules, except
// that an animation asks for nothing there, and at least every 250 ms: no
// frame shows it, so a timer nobody declared must not stop its clock. The
// pacer decides; the driver waits and draws.
#include <chrono>
#include <optional>

#include "base/frame_clock.hpp"

namespace gfx::window::pacing {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr std::chrono::nanoseconds active_period{16'667'000};
inline constexpr std::chrono::milliseconds hidden_period{250};

struct Pacer {
  std::optional<base::Instant> wake_at;  // on the frame clock, declared by the last step
  base::FrameClock clock;                // the steps' clock
  Instant origin;                        // the loop's start
  std::optional<Instant> last_step;      // start of the last step
  bool animating = false;
  bool due = true;  // input or a wake asks for a step (and the first one)

  Pacer(Instant start, base::FrameClock frame_clock) : clock(frame_clock), origin(start) {}
  explicit Pacer(Instant start) : Pacer(start, base::FrameClock(start)) {}

  // When the next step is due; none: not before input or a wake.
  [[nodiscard]] std::optional<Instant> next_step(bool hidden) const;
  // After window input that produced events, and after a wake from another thread.
  void on_input() { due = true; }
  void on_wake() { due = true; }
  // At the start of each step; the step then declares its wake time.
  void step_started(Instant now) {
    last_step = now;
    due = false;
    wake_at.reset();
  }
};

}  // namespace gfx::window::pacing
