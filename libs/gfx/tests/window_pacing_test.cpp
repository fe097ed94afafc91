// The frame pacer: one deadline, the fast and the idle rate, input, wakes and
// the application's wake time; and the steps of a hidden window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "gfx/window/pacing.hpp"

namespace gfx::window::pacing {
namespace window_pacing_test {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The pacer's origin, and a "now" some seconds after it.
const Instant origin = Instant{} + std::chrono::seconds(1000);
const Instant now = origin + std::chrono::seconds(5);
constexpr nanoseconds active{16'667'000};
constexpr nanoseconds idle{250'000'000};

// The wake hint of a target `d` after now, as the application names it: an
// instant on the frame clock, whose origin is the pacer's.
base::Instant hint_in(nanoseconds d) { return base::Instant::from_ns((now + d - origin).count()); }

TEST(Pacer, ABrandNewPacerIsDueAtOnce) {
  Pacer p(origin);
  const auto [deadline, redraw] = p.next_deadline(now);
  EXPECT_TRUE(redraw);
  EXPECT_EQ(deadline, now + active);
}

TEST(Pacer, NextDeadline) {
  struct Case {
    const char* name;
    nanoseconds deadline;  // after now
    std::uint32_t idle_frames;
    bool animating;
    std::optional<base::Instant> hint;
    nanoseconds want;  // after now
    bool redraw;
  };
  const auto none = std::nullopt;
  const Case cases[] = {
      // Due: the next period from now.
      {"44 idle frames: still the active period", nanoseconds(-1), 44, false, none, active, true},
      {"45 idle frames: the idle period", nanoseconds(-1), 45, false, none, idle, true},
      {"the most idle frames there are", nanoseconds(-1), std::numeric_limits<std::uint32_t>::max(), false, none,
       idle, true},
      {"animating: the active period whatever the count", nanoseconds(-1), 1000, true, none, active, true},
      {"now at the deadline is due", nanoseconds(0), 45, false, none, idle, true},
      {"due: a hint does not move the new deadline", nanoseconds(0), 0, false, hint_in(milliseconds(200)), active,
       true},
      // Not due: the hint can only postpone, to at most 250 ms from now.
      {"no hint: unchanged", milliseconds(10), 0, false, none, milliseconds(10), false},
      {"a hint 40 ms on postpones to it", milliseconds(10), 0, false, hint_in(milliseconds(40)), milliseconds(40),
       false},
      {"a hint 400 ms on is capped at 250 ms", milliseconds(10), 0, false, hint_in(milliseconds(400)),
       milliseconds(250), false},
      {"a hint 5 ms on, before the deadline: unchanged", milliseconds(10), 0, false, hint_in(milliseconds(5)),
       milliseconds(10), false},
      {"a hint at the deadline: unchanged", milliseconds(10), 0, false, hint_in(milliseconds(10)), milliseconds(10),
       false},
      {"a capped hint never pulls a later deadline in", milliseconds(300), 0, false, hint_in(milliseconds(400)),
       milliseconds(300), false},
      {"animating: a hint changes nothing", milliseconds(10), 0, true, hint_in(milliseconds(40)), milliseconds(10),
       false},
      {"hint -1.0 counts as the origin: unchanged", milliseconds(10), 0, false, base::Instant::from_seconds(-1.0),
       milliseconds(10), false},
      {"hint NaN counts as the origin: unchanged", milliseconds(10), 0, false, base::Instant::from_seconds(NAN),
       milliseconds(10), false},
      {"a hint beyond the clock's range is capped", milliseconds(10), 0, false,
       base::Instant::from_ns(std::numeric_limits<std::int64_t>::max()), milliseconds(250), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pacer p(origin);
    p.deadline = now + c.deadline;
    p.idle_frames = c.idle_frames;
    p.animating = c.animating;
    p.wake_at = c.hint;
    const auto [deadline, redraw] = p.next_deadline(now);
    EXPECT_EQ(deadline - now, c.want);
    EXPECT_EQ(p.deadline, deadline);
    EXPECT_EQ(redraw, c.redraw);
  }
}

// Input and wakes: the fast rate again (idle count 0), the hint gone, and
// the deadline pulled in to at most one active period. Input asks for a
// redraw when it moved the deadline or the deadline had passed; a wake only
// when it had passed.
TEST(Pacer, InputAndWakes) {
  struct Case {
    const char* name;
    bool input;  // else a wake
    nanoseconds deadline;  // after now
    nanoseconds want;
    bool redraw;
  };
  const Case cases[] = {
      {"input, deadline 250 ms on (idle)", true, idle, active, true},
      {"input, deadline 10 ms on", true, milliseconds(10), milliseconds(10), false},
      {"input, deadline exactly one period on", true, active, active, false},
      {"input, deadline now", true, nanoseconds(0), active, true},
      {"input, deadline passed", true, milliseconds(-5), active, true},
      {"wake, deadline 200 ms on", false, milliseconds(200), active, false},
      {"wake, deadline 10 ms on", false, milliseconds(10), milliseconds(10), false},
      {"wake, deadline now", false, nanoseconds(0), active, true},
      {"wake, deadline passed", false, milliseconds(-5), active, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pacer p(origin);
    p.deadline = now + c.deadline;
    p.idle_frames = 300;
    p.wake_at = hint_in(milliseconds(100));
    const bool redraw = c.input ? p.on_input(now) : p.on_wake(now);
    EXPECT_EQ(redraw, c.redraw);
    EXPECT_EQ(p.deadline - now, c.want);
    EXPECT_EQ(p.idle_frames, 0u);
    EXPECT_FALSE(p.wake_at);
  }
}

TEST(Pacer, RendersCountFramesThatPresentedNothing) {
  Pacer p(origin);
  for (int i = 0; i < 45; ++i) p.frame_rendered(false);
  EXPECT_EQ(p.idle_frames, 45u);
  p.frame_rendered(true);
  EXPECT_EQ(p.idle_frames, 0u);
  p.idle_frames = std::numeric_limits<std::uint32_t>::max();
  p.frame_rendered(false);
  EXPECT_EQ(p.idle_frames, std::numeric_limits<std::uint32_t>::max());
}

// An idle window: 45 frames at the fast rate, then four a second; a frame
// that presents brings the fast rate back.
TEST(Pacer, AnIdleWindowSettlesAtFourFramesASecond) {
  Pacer p(origin);
  Instant t = origin;
  int fast = 0;
  for (;;) {
    const auto [deadline, redraw] = p.next_deadline(t);
    ASSERT_TRUE(redraw);
    if (deadline - t != active) break;
    ++fast;
    p.frame_rendered(false);
    t = deadline;
  }
  EXPECT_EQ(fast, 45);
  p.frame_rendered(true);
  t = p.deadline;
  EXPECT_EQ(p.next_deadline(t).first - t, active);
}

// A hidden window is stepped at once after input or a wake, at the
// application's wake time, and no later than 250 ms after its last step;
// never sooner than one active period after it.
TEST(HiddenSteps, NextStep) {
  const Instant last = now;
  struct Case {
    const char* name;
    bool woken;
    std::optional<base::Instant> hint;
    nanoseconds want;  // after the last step
  };
  const Case cases[] = {
      {"nothing named: 250 ms", false, std::nullopt, milliseconds(250)},
      {"a wake time 100 ms on", false, hint_in(milliseconds(100)), milliseconds(100)},
      {"a wake time 3 s on: 250 ms", false, hint_in(std::chrono::seconds(3)), milliseconds(250)},
      {"a wake time 5 ms on: one active period", false, hint_in(milliseconds(5)), active},
      {"a wake time already past: one active period", false, base::Instant::from_seconds(-1.0), active},
      {"input or a wake: one active period", true, hint_in(std::chrono::seconds(3)), active},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pacer p(origin);
    p.wake_at = c.hint;
    HiddenSteps h;
    h.stepped(last);
    h.woken = c.woken;
    EXPECT_EQ(h.next(p) - last, c.want);
  }
  HiddenSteps first;
  EXPECT_LE(first.next(Pacer(origin)), now) << "the first step is due at once";
}

}  // namespace window_pacing_test
}  // namespace gfx::window::pacing
