#pragma once
// When the window driver asks for the next frame. One deadline: it advances
// by 16.667 ms while the interface is active and by 250 ms once 45 frames in
// a row presented nothing, so an idle window costs four frame steps a
// second. Input and wakes bring the fast rate back at once. The
// application's wake time can only postpone a frame, never bring it
// forward, and never beyond 250 ms from now. The pacer decides; the driver
// waits and draws.
//
// A hidden window draws nothing, but its application is still stepped: at
// its wake time, on input or a wake, and at least every 250 ms, so that a
// track still ends and the next one starts while the window is minimised.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "base/instant.hpp"

namespace gfx::window::pacing {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr std::chrono::nanoseconds active_period{16'667'000};
inline constexpr std::chrono::nanoseconds idle_period{250'000'000};
// The idle period applies from the 45th frame in a row that presented nothing on.
inline constexpr std::uint32_t idle_threshold = 45;
inline constexpr std::chrono::nanoseconds wake_cap{250'000'000};
inline constexpr std::chrono::nanoseconds hidden_period{250'000'000};

struct Pacer {
  // The application's wake time of the last frame, on the frame clock (time
  // since `origin`); none when it asked for none.
  std::optional<base::Instant> wake_at;
  Instant origin;  // the frame clock's origin; never changes
  Instant deadline;
  std::uint32_t idle_frames = 0;  // frames in a row that presented nothing
  bool animating = false;

  // The first deadline is due at once.
  explicit Pacer(Instant start) : origin(start), deadline(start) {}

  // Called each time the loop is about to wait: the deadline to sleep until,
  // and whether a redraw is due now.
  std::pair<Instant, bool> next_deadline(Instant now);
  // After window input that produced events; true asks for a redraw now.
  bool on_input(Instant now);
  // After a wake from another thread; true asks for a redraw now.
  bool on_wake(Instant now);

  // After each render: a presented frame restarts the idle count.
  void frame_rendered(bool presented) {
    if (presented) idle_frames = 0;
    else if (idle_frames != std::numeric_limits<std::uint32_t>::max()) ++idle_frames;
  }
  // The steady time of the wake hint; negative times count as the origin.
  [[nodiscard]] Instant wake_target() const;
};

// The steps of a hidden window.
struct HiddenSteps {
  std::optional<Instant> last;  // start of the last step or frame
  bool woken = true;            // input or a wake came since (and before the first)

  // When the next step is due: at once after input or a wake, else at the
  // application's wake time, and no later than 250 ms after the last step;
  // never sooner than one active period after it.
  [[nodiscard]] Instant next(const Pacer& pacer) const;
  void stepped(Instant at) {
    last = at;
    woken = false;
  }
};

}  // namespace gfx::window::pacing
