// The frame pacer: when the next step is due.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "gfx/window/pacing.hpp"

namespace gfx::window::pacing {
namespace window_pacing_test {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const Instant t0 = Instant{} + std::chrono::seconds(1000);
constexpr nanoseconds active{16'667'000};

TEST(Pacer, NewPacerIsDueAtOnce) {
  const Pacer p(t0);
  EXPECT_EQ(p.next_step(false), t0);
  EXPECT_EQ(p.next_step(true), t0);
}

// After a step at t0 + 500 ms: what it declared (or what came since) sets the next.
TEST(Pacer, NextStepAfterAStep) {
  const Instant last = t0 + milliseconds(500);
  struct Case {
    const char* name;
    std::optional<float> wake;  // seconds after t0
    bool animating, input, hidden;
    std::optional<nanoseconds> expect;  // after the last step; none: sleep until input or a wake
  };
  const Case cases[] = {
      {"nothing declared sleeps", std::nullopt, false, false, false, std::nullopt},
      {"a hidden window with nothing declared still steps 4 times a second", std::nullopt, false, false, true,
       milliseconds(250)},
      {"a wake 400 ms on", 0.9f, false, false, false, milliseconds(400)},
      {"a wake 3 s on is not cut short", 3.5f, false, false, false, milliseconds(3000)},
      {"a hidden window at its wake", 0.6f, false, false, true, milliseconds(100)},
      {"a hidden window's later wake waits no more than 250 ms", 0.9f, false, false, true, milliseconds(250)},
      {"a wake sooner than a frame waits for the frame", 0.505f, false, false, false, active},
      {"a wake already past waits for the frame", 0.1f, false, false, false, active},
      {"a negative wake is at once", -1.0f, false, false, false, active},
      {"a NaN wake is at once", NAN, false, false, false, active},
      {"animating: every frame", std::nullopt, true, false, false, active},
      {"animating asks nothing more of a hidden window", std::nullopt, true, false, true, milliseconds(250)},
      {"animating, a later wake changes nothing", 3.0f, true, false, false, active},
      {"input: the next frame", 3.0f, false, true, false, active},
      {"input steps a hidden window", std::nullopt, false, true, true, active},
  };
  for (const Case& c : cases) {
    Pacer p(t0);
    p.step_started(last);
    if (c.wake) p.wake_at = base::Instant::from_seconds(*c.wake);
    p.animating = c.animating;
    if (c.input) p.on_input();
    const auto next = p.next_step(c.hidden);
    if (!c.expect) {
      EXPECT_FALSE(next) << c.name;
      continue;
    }
    ASSERT_TRUE(next) << c.name;
    const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    EXPECT_NEAR(ms(*next - last), ms(*c.expect), 0.01) << c.name;
  }
}

TEST(Pacer, AWakeIsOnlyForTheStepAfterIt) {
  Pacer p(t0);
  p.step_started(t0 + milliseconds(10));
  p.on_wake();
  EXPECT_EQ(p.next_step(false), t0 + milliseconds(10) + active);
  // Long after the last step the woken step is due at once.
  EXPECT_LT(*p.next_step(false), t0 + milliseconds(200));
  p.step_started(t0 + milliseconds(200));
  EXPECT_FALSE(p.next_step(false)) << "the step declared nothing";
}

}  // namespace window_pacing_test
}  // namespace gfx::window::pacing
