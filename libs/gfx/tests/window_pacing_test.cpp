// The frame pacer's deadline rules.
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/window/pacing.hpp"

namespace gfx::window::pacing {
namespace window_pacing_test {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const Instant t0 = Instant{} + std::chrono::seconds(1000);
constexpr nanoseconds active{16'667'000}, idle{250'000'000};

TEST(Pacer, NewPacerIsDueAtOnce) {
  Pacer p(t0);
  const Instant now = t0 + milliseconds(3);
  const auto [d, due] = p.next_deadline(now);
  EXPECT_TRUE(due);
  EXPECT_EQ(d, now + active);
}

TEST(Pacer, PeriodByIdleCountAndAnimation) {
  struct Case {
    std::uint32_t idle;
    bool animating;
    nanoseconds period;
  };
  for (const Case c : {Case{0, false, active}, Case{44, false, active}, Case{45, false, idle},
                       Case{UINT32_MAX, false, idle}, Case{45, true, active}}) {
    Pacer p(t0);
    p.idle_frames = c.idle;
    p.animating = c.animating;
    const auto [d, due] = p.next_deadline(t0);  // exactly at the deadline counts as due
    EXPECT_TRUE(due);
    EXPECT_EQ(d - t0, c.period) << c.idle << " " << c.animating;
  }
}

TEST(Pacer, IdleCountSaturatesAndResetsOnPresent) {
  Pacer p(t0);
  p.idle_frames = UINT32_MAX;
  p.frame_done(false);
  EXPECT_EQ(p.idle_frames, UINT32_MAX);
  p.frame_done(true);
  EXPECT_EQ(p.idle_frames, 0u);
}

TEST(Pacer, WakeHintOnlyPostponesAndIsCapped) {
  // Deadline 10 ms ahead; the hint's target relative to now.
  struct Case {
    float target_ms;  // from now
    nanoseconds expect;
  };
  const Instant now = t0 + milliseconds(500);
  for (const Case c : {Case{40, milliseconds(40)}, Case{400, milliseconds(250)}, Case{5, milliseconds(10)}}) {
    Pacer p(t0);
    p.deadline = now + milliseconds(10);
    p.wake_at = (500.0f + c.target_ms) / 1000.0f;
    const auto [d, due] = p.next_deadline(now);
    EXPECT_FALSE(due);
    const double got_ms = std::chrono::duration<double, std::milli>(d - now).count();
    const double want_ms = std::chrono::duration<double, std::milli>(c.expect).count();
    EXPECT_NEAR(got_ms, want_ms, 0.01) << c.target_ms;
  }
}

TEST(Pacer, HintIgnoredWhileAnimatingAndNegativeOrNanIsZero) {
  const Instant now = t0 + milliseconds(500);
  for (float hint : {-1.0f, NAN}) {
    Pacer p(t0);
    p.deadline = now + milliseconds(10);
    p.wake_at = hint;
    EXPECT_EQ(p.next_deadline(now).first, now + milliseconds(10));
  }
  Pacer p(t0);
  p.deadline = now + milliseconds(10);
  p.animating = true;
  p.wake_at = 0.6f;
  EXPECT_EQ(p.next_deadline(now).first, now + milliseconds(10));
}

TEST(Pacer, InputPullsTheDeadlineIn) {
  const Instant now = t0 + milliseconds(500);
  Pacer p(t0);
  p.deadline = now + idle;
  p.idle_frames = 50;
  p.wake_at = 3.0f;
  EXPECT_TRUE(p.on_input(now));
  EXPECT_EQ(p.deadline, now + active);
  EXPECT_EQ(p.idle_frames, 0u);
  EXPECT_FALSE(p.wake_at);

  p.deadline = now + milliseconds(10);
  EXPECT_FALSE(p.on_input(now));
  EXPECT_EQ(p.deadline, now + milliseconds(10));

  p.deadline = now;  // already due
  EXPECT_TRUE(p.on_input(now));
  EXPECT_EQ(p.deadline, now + active);
}

TEST(Pacer, WakeFromAnotherThreadPullsInWithoutRedraw) {
  const Instant now = t0 + milliseconds(500);
  Pacer p(t0);
  p.deadline = now + milliseconds(200);
  p.idle_frames = 50;
  EXPECT_FALSE(p.on_wake(now));
  EXPECT_EQ(p.deadline, now + active);
  EXPECT_EQ(p.idle_frames, 0u);
  p.deadline = now - milliseconds(1);
  EXPECT_TRUE(p.on_wake(now));
  EXPECT_EQ(p.deadline, now + active);
}

}  // namespace window_pacing_test
}  // namespace gfx::window::pacing
