/*
 * Checks the small pure helpers behind formula drawing: spelled operators to glyphs, names with
 * primes, pieces of tall delimiters, and points on arcs and slanted outlines.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ui-components/math/pieces.hpp"

namespace math_pieces_test {

namespace {

namespace m = ui::math;

// Text without an entry comes back unchanged, as "x2" and "unknownword" do.
TEST(MathPieces, OperatorGlyphs) {
  struct Case {
    const char* op;
    const char* shown;
  } cases[] = {{"==", "\u2261"}, {"!=", "\u2260"}, {"->", "\u2192"}, {"<=", "\u2264"}, {">=", "\u2265"},
               {"&&", "\u2227"}, {"and", "\u2227"}, {"||", "\u2228"}, {"or", "\u2228"}, {"*", "\u00b7"},
               {"=", "="},       {"alpha", "\u03b1"}, {"x2", "x2"},   {"unknownword", "unknownword"}};
  for (const auto& c : cases) EXPECT_EQ(m::operator_glyph(c.op), c.shown) << c.op;
}

// Gives the name and the number of primes. There is no result without a prime, without a name
// before it, or when the part before it is a number or an expression.
TEST(MathPieces, SplitPrimes) {
  using R = std::optional<std::pair<std::string, std::size_t>>;
  EXPECT_EQ(m::split_primes("f'"), (R{{"f", 1}}));
  EXPECT_EQ(m::split_primes("x''"), (R{{"x", 2}}));
  EXPECT_EQ(m::split_primes("a_1''"), (R{{"a_1", 2}}));
  EXPECT_EQ(m::split_primes("'"), std::nullopt);
  EXPECT_EQ(m::split_primes("1'"), std::nullopt);
  EXPECT_EQ(m::split_primes("f"), std::nullopt);
  EXPECT_EQ(m::split_primes("f-g'"), std::nullopt);
}

TEST(MathPieces, DelimitersAndPoints) {
  EXPECT_EQ(m::delimiter_pieces("(")[0], "\u239b");
  EXPECT_EQ(m::delimiter_pieces("}")[1], "\u23ac");
  EXPECT_EQ(m::delimiter_pieces("|")[2], "\u2502");
  EXPECT_EQ(m::delimiter_pieces("\u2016")[1], "\u2016");
  // A full circle has 24 steps, so step 6 is a quarter turn. The arguments are centre x, radius x,
  // centre y, radius y, hence x = 1 + 2 * 0 = 1 and y = 3 + 4 * 1 = 7.
  const auto one = m::draw::arc_points(1, 2, 3, 4, 6, 6);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0].first, 1, 1e-6);
  EXPECT_NEAR(one[0].second, 7, 1e-6);
  const auto full = m::draw::arc_points(0, 1, 0, 1, 0, 24);
  ASSERT_EQ(full.size(), 25u);
  EXPECT_NEAR(full.back().first, full.front().first, 1e-5);
  // Both ends of the step range are included, so -3 to -1 gives three points; a reversed range
  // gives none.
  EXPECT_TRUE(m::draw::arc_points(0, 1, 0, 1, 3, 2).empty());
  EXPECT_EQ(m::draw::arc_points(0, 1, 0, 1, -3, -1).size(), 3u);
  // The slant moves x by 0.25 * y = 0.5 before scaling, and y is 20 + 2 * 2 = 24.
  const auto slanted = m::draw::slant_points({{1, 2}}, 10, 20, 0.25f, 2);
  EXPECT_FLOAT_EQ(slanted[0].first, 10 + (1 - 0.5f) * 2);
  EXPECT_FLOAT_EQ(slanted[0].second, 24);
  EXPECT_FALSE(m::parse_for_layout("(").has_value());
}

}  // namespace

}  // namespace math_pieces_test
