#include "base/instant.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "base/frame_clock.hpp"

namespace {

using base::Instant;
constexpr std::int64_t max_ns = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min_ns = std::numeric_limits<std::int64_t>::min();

// Far from its origin a clock still moves by a frame, and sums stop at the
// ends of the range instead of wrapping around.
TEST(Instant, KeepsItsNanosecondsFarOutAndStopsAtTheEnds) {
  const Instant forty_days = Instant::from_seconds(40.0 * 24 * 3600);
  EXPECT_EQ((forty_days + 0.004) - forty_days, 0.004);
  EXPECT_EQ((forty_days + 0.004).ns() - forty_days.ns(), 4'000'000);
  EXPECT_LT(forty_days, forty_days + 1e-9);
  EXPECT_EQ(forty_days + std::nan(""), forty_days);
  EXPECT_EQ(Instant::from_ns(max_ns) + 1.0, Instant::from_ns(max_ns));
  EXPECT_EQ(Instant::from_ns(min_ns) - 1.0, Instant::from_ns(min_ns));
  EXPECT_EQ(Instant{} + 1e300, Instant::from_ns(max_ns));
  EXPECT_GT(Instant::from_ns(max_ns) - Instant::from_ns(min_ns), 1.8e10);
  // A phase lies within its period on either side of the origin.
  EXPECT_FLOAT_EQ(Instant::from_seconds(3600 * 24 + 0.25).phase(1.0), 0.25f);
  EXPECT_FLOAT_EQ(Instant::from_seconds(-0.25).phase(1.0), 0.75f);
}

TEST(FrameClock, CountsFromItsOriginAndMapsBack) {
  const auto now = std::chrono::steady_clock::now();
  const base::FrameClock clock(now - std::chrono::days(40));
  EXPECT_EQ(clock.at(now).ns(), std::chrono::nanoseconds(std::chrono::days(40)).count());
  EXPECT_EQ(clock.time_point(clock.at(now)), now);
  // An instant beyond the steady clock's range maps to its end.
  EXPECT_EQ(base::FrameClock{}.time_point(Instant::from_ns(max_ns)), std::chrono::steady_clock::time_point::max());
}

}  // namespace
