/*
 * Checks easing curves and the tween built on them. The ends must be exact, so the first test
 * compares with equality, while points inside a curve get a small tolerance. Custom easings
 * receive clamped progress, but what they return is passed on unchanged.
 */
#include "gfx/easing.hpp"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace gfx {
namespace easing_test {

const std::vector<const Easing*> kBuiltIn{&Easing::Linear,  &Easing::InQuad,  &Easing::OutQuad,  &Easing::InOutQuad,
                                          &Easing::OutBack, &Easing::Elastic, &Easing::OutBounce};

TEST(Easing, EndsAreExactAndProgressIsClamped) {
  for (const Easing* e : kBuiltIn) {
    const int k = static_cast<int>(e->kind());
    // Exact equality: a curve that merely comes near 0 or 1 through rounding would fail here.
    EXPECT_EQ(ease(*e, 0.0f), 0.0f) << k;
    EXPECT_EQ(ease(*e, 1.0f), 1.0f) << k;
    EXPECT_EQ(ease(*e, -3.0f), 0.0f) << k;
    EXPECT_EQ(ease(*e, 7.0f), 1.0f) << k;
  }
}

TEST(Easing, CurveValues) {
  struct Case {
    const Easing* e;
    float c;
    float want;
  };
  // InOutQuad is sampled on both sides of the middle: 2 * 0.25 * 0.25 = 0.125, and 1 - 0.125 =
  // 0.875. OutBack goes past 1 before the end.
  const Case cases[] = {
      {&Easing::Linear, 0.3f, 0.3f},       {&Easing::InQuad, 0.5f, 0.25f},
      {&Easing::OutQuad, 0.5f, 0.75f},     {&Easing::InOutQuad, 0.25f, 0.125f},
      {&Easing::InOutQuad, 0.75f, 0.875f}, {&Easing::OutBack, 0.5f, 1.0877f},
      {&Easing::OutBack, 0.8f, 1.0464f},   {&Easing::OutBounce, 0.2f, 0.3025f},
      {&Easing::OutBounce, 0.5f, 0.7656f}, {&Easing::OutBounce, 0.8f, 0.94f},
      {&Easing::OutBounce, 0.95f, 0.9844f},
  };
  for (const Case& c : cases) EXPECT_NEAR(ease(*c.e, c.c), c.want, 1e-3f) << static_cast<int>(c.e->kind()) << " " << c.c;
}

TEST(Easing, ElasticOvershootsAndSettles) {
  float hi = 0.0f;
  // Samples 0.01 to 0.99, leaving out the clamped ends, so a value above 1 must come from the
  // curve itself.
  for (int i = 1; i < 100; ++i) hi = std::max(hi, ease(Easing::Elastic, static_cast<float>(i) / 100.0f));
  EXPECT_GT(hi, 1.0f);
  EXPECT_NEAR(ease(Easing::Elastic, 0.99f), 1.0f, 0.01f);
}

TEST(Easing, CustomGetsTheClampedProgress) {
  std::vector<float> seen;
  Easing sq = Easing::Custom([&](float c) {
    seen.push_back(c);
    return c * 10.0f;
  });
  EXPECT_EQ(ease(sq, 0.5f), 5.0f);
  // Progress 4 reaches the callback as 1, yet the result 10 is not clamped.
  EXPECT_EQ(ease(sq, 4.0f), 10.0f);
  EXPECT_EQ(ease(sq, -1.0f), 0.0f);
  EXPECT_EQ(seen, (std::vector<float>{0.5f, 1.0f, 0.0f}));
}

TEST(Tween, DurationsAndEnds) {
  // With a zero or negative duration the result is the end value, even when the time is before the
  // start, as in the next line.
  EXPECT_EQ(tween(10, 20, 0, 0, 0, Easing::Linear), 20.0f);
  EXPECT_EQ(tween(10, 20, 5, -1, 0, Easing::OutBack), 20.0f);
  // (3 - 1) / 4 gives progress 0.5, hence 15.
  EXPECT_EQ(tween(10, 20, 1, 4, 3, Easing::Linear), 15.0f);
  EXPECT_EQ(tween(10, 20, 1, 4, 0, Easing::InQuad), 10.0f);  // before the start
  for (const Easing* e : kBuiltIn) EXPECT_EQ(tween(-3, 7.5f, 1, 2, 9, *e), 7.5f) << static_cast<int>(e->kind());
  Easing half = Easing::Custom([](float) { return 0.5f; });
  // Long after the end, the easing still decides: 0.5 of the way to 8 is 4.
  EXPECT_EQ(tween(0, 8, 0, 1, 5, half), 4.0f);
}

}  // namespace easing_test
}  // namespace gfx
