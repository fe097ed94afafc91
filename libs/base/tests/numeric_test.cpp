/*
 * Pins down the edges of number conversion: casts that clamp instead of overflowing, rounding of
 * halves, and decimal parsing that gives no value for malformed or too large text. The parsing
 * cases run through both parsers with the same bound.
 */
#include "base/numeric.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>

namespace {

TEST(Numeric, SaturateCastClampsAndMapsNanToZero) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ((base::saturate_cast<int>(std::nanf(""))), 0);
  EXPECT_EQ((base::saturate_cast<int>(3e10f)), std::numeric_limits<int>::max());
  EXPECT_EQ((base::saturate_cast<int>(-inf)), std::numeric_limits<int>::min());
  // The fraction is cut off towards zero, so 255.9 gives 255 and -2.7 gives -2, while -1.5 lies
  // below the unsigned range and clamps to 0.
  EXPECT_EQ((base::saturate_cast<std::uint8_t>(-1.5)), 0);
  EXPECT_EQ((base::saturate_cast<std::uint8_t>(255.9)), 255);
  EXPECT_EQ((base::saturate_cast<int>(-2.7)), -2);
  // The largest value is about 9.22e18, so 9.3e18 clamps to it.
  EXPECT_EQ((base::saturate_cast<std::int64_t>(9.3e18)), std::numeric_limits<std::int64_t>::max());
}

TEST(Numeric, RoundHalvesAwayFromZero) {
  // Rounding halves to the even neighbour would give 2 and -2 here.
  EXPECT_EQ((base::round_saturate<int>(2.5f)), 3);
  EXPECT_EQ((base::round_saturate<int>(-2.5f)), -3);
  EXPECT_EQ((base::round_saturate<int>(2.49f)), 2);
}

TEST(Numeric, UnsignedDecimalsWithinTheirBound) {
  constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
  // The two expected results differ only for "+42": one leading plus is accepted by parse_unsigned
  // and refused by parse_digits. A number one past the bound gives nothing, neither the bound
  // itself nor a wrapped value.
  struct Case {
    std::string_view text;
    std::uint64_t max;
    std::optional<std::uint64_t> digits, unsigned_;
  } cases[] = {
      {"0", u64_max, 0, 0},
      {"007", u64_max, 7, 7},
      {"+42", u64_max, std::nullopt, 42},
      {"++1", u64_max, std::nullopt, std::nullopt},
      {"+", u64_max, std::nullopt, std::nullopt},
      {"", u64_max, std::nullopt, std::nullopt},
      {"-1", u64_max, std::nullopt, std::nullopt},
      {" 1", u64_max, std::nullopt, std::nullopt},
      {"1 ", u64_max, std::nullopt, std::nullopt},
      {"1.0", u64_max, std::nullopt, std::nullopt},
      {"\xd9\xa1", u64_max, std::nullopt, std::nullopt},  // a digit of another script
      {"18446744073709551615", u64_max, u64_max, u64_max},
      {"18446744073709551616", u64_max, std::nullopt, std::nullopt},
      {"99999999999999999999999", u64_max, std::nullopt, std::nullopt},
      {"4294967295", 4294967295u, 4294967295u, 4294967295u},
      {"4294967296", 4294967295u, std::nullopt, std::nullopt},
      {"65535", 65535, 65535, 65535},
      {"65536", 65535, std::nullopt, std::nullopt},
      {"5", 5, 5, 5},
      {"9", 5, std::nullopt, std::nullopt},
      {"0", 0, 0, 0},
      {"1", 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::parse_digits(c.text, c.max), c.digits) << c.text << " <= " << c.max;
    EXPECT_EQ(base::parse_unsigned(c.text, c.max), c.unsigned_) << c.text << " <= " << c.max;
  }
  // Parsing must also work at compile time, and without a bound being passed.
  static_assert(base::parse_unsigned("+12") == 12u);
}

}  // namespace
