#pragma once
// When the window driver asks for the next frame: every 16.667 ms while the
// interface is active, every 250 ms after 45 frames in a row that presented
// nothing. Input and wakes bring the fast rate back at once; the
// application's wake time can only postpone a frame, never by more than
// 250 ms from now. The pacer decides; the driver waits and draws.
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

namespace gfx::window::pacing {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

inline constexpr std::chrono::nanoseconds active_period{16'667'000};
inline constexpr std::chrono::nanoseconds idle_period{250'000'000};
inline constexpr std::uint32_t idle_threshold = 45;
inline constexpr std::chrono::nanoseconds wake_cap{250'000'000};

struct Pacer {
  std::optional<float> wake_at;  // seconds after origin
  Instant origin;
  Instant deadline;
  std::uint32_t idle_frames = 0;
  bool animating = false;

  explicit Pacer(Instant start) : origin(start), deadline(start) {}

  // The deadline to wait for, and whether a frame is due now.
  std::pair<Instant, bool> next_deadline(Instant now);
  // After window input that produced events; true asks for a redraw now.
  bool on_input(Instant now);
  // After a wake from another thread; true asks for a redraw now.
  bool on_wake(Instant now);

  // After each render: a presented frame restarts the idle count.
  void frame_done(bool presented) {
    if (presented) idle_frames = 0;
    else if (idle_frames != UINT32_MAX) ++idle_frames;
  }
};

}  // namespace gfx::window::pacing
