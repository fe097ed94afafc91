#include "base/numeric.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(Numeric, SaturateCastClampsAndMapsNanToZero) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ((base::saturate_cast<int>(std::nanf(""))), 0);
  EXPECT_EQ((base::saturate_cast<int>(3e10f)), std::numeric_limits<int>::max());
  EXPECT_EQ((base::saturate_cast<int>(-inf)), std::numeric_limits<int>::min());
  EXPECT_EQ((base::saturate_cast<std::uint8_t>(-1.5)), 0);
  EXPECT_EQ((base::saturate_cast<std::uint8_t>(255.9)), 255);
  EXPECT_EQ((base::saturate_cast<int>(-2.7)), -2);
  EXPECT_EQ((base::saturate_cast<std::int64_t>(9.3e18)), std::numeric_limits<std::int64_t>::max());
}

TEST(Numeric, RoundHalvesAwayFromZero) {
  EXPECT_EQ((base::round_saturate<int>(2.5f)), 3);
  EXPECT_EQ((base::round_saturate<int>(-2.5f)), -3);
  EXPECT_EQ((base::round_saturate<int>(2.49f)), 2);
}

}  // namespace
