/*
 * Checks how a scale factor becomes a zoom level in quarter steps, and the single steps up and
 * down from a level.
 */
#include "gfx/window/zoom.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace gfx::window::app {
namespace zoom_test {

TEST(Zoom, StepFromScale) {
  const float inf = std::numeric_limits<float>::infinity();
  // The level is the scale times 4, rounded with halves up, then held within 4 to 24: 1.125 gives
  // 4.5 and so 5, 5.8 gives 23.2 and so 23. NaN gives 4.
  const std::pair<float, std::uint32_t> cases[] = {
      {1.0f, 4},  {1.25f, 5},  {1.125f, 5}, {1.1f, 4}, {0.5f, 4},   {-2.0f, 4},  {7.0f, 24},
      {6.0f, 24}, {5.9f, 24},  {5.8f, 23},  {inf, 24}, {-inf, 4},   {std::numeric_limits<float>::quiet_NaN(), 4},
      {2.0f, 8},  {1.375f, 6}, {1e30f, 24},
  };
  for (auto [scale, level] : cases) EXPECT_EQ(zoom_step(scale), level) << scale;
}

TEST(Zoom, InAndOutStayInRange) {
  // Zooming in is capped only at 24 and zooming out only at 4, so 0 goes up to 1. The largest
  // value must not wrap to 0 on the way in.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
      {4, 5, 4}, {5, 6, 4}, {12, 13, 11}, {23, 24, 22}, {24, 24, 23}, {0, 1, 4}, {4294967295u, 24, 4294967294u},
  };
  for (auto [level, in, out] : cases) {
    EXPECT_EQ(zoom_in(level), in) << level;
    EXPECT_EQ(zoom_out(level), out) << level;
  }
}

}  // namespace zoom_test
}  // namespace gfx::window::app
