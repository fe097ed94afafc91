/*
 * Checks the polygons that stroking, dashing and rounded rectangles produce, by their number,
 * point counts and coordinates. Plain polylines go through a small wrapper that collects the
 * pieces in a fresh list. A piece is then recognised by its point count, closing point included: 5
 * for a segment quad or a mitre, 4 for a bevel triangle, 17 for a round disc. Several dash tests
 * instead stroke a horizontal line and read each dash from the x extent of its polygon. The tests
 * share only constants and helpers, so they can run in any order.
 */
#include "gfx/raster/stroke.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace gfx::raster {
namespace stroke_test {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// For a contour that repeats its first point this is twice the signed area, and the sign tells the
// winding. The quad (0,1) (10,1) (10,-1) (0,-1) (0,1) gives -10 - 20 - 10 + 0 = -40 for an area of
// 20.
float twice_area(const Contour& c) {
  float s = 0;
  for (std::size_t i = 0; i + 1 < c.size(); ++i) s += c[i].x * c[i + 1].y - c[i + 1].x * c[i].y;
  return s;
}

Contours stroke(const Contour& pts, float half, StrokeCap cap) {
  Contours out;
  stroke_polyline(pts, half, cap, out);
  return out;
}

std::size_t count_sized(const Contours& cs, std::size_t n) {
  return static_cast<std::size_t>(std::count_if(cs.begin(), cs.end(), [&](const Contour& c) { return c.size() == n; }));
}

TEST(Stroke, ClosedSquareGetsFourQuadsAndEightMitres) {
  const Contour sq{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  Contours out = stroke(sq, 1.0f, StrokeCap::Butt);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(count_sized(out, 5), 12u);
  // The outer mitre tip of every corner lies h·√2 from the corner.
  const Vec2 corners[] = {{10, 0}, {10, 10}, {0, 10}, {0, 0}};
  for (Vec2 v : corners) {
    int tips = 0;
    for (const Contour& c : out) {
      for (Vec2 p : c) {
        // Quad ends lie one half width, 1, from the corner, so only a mitre tip such as (11, -1)
        // or (9, 1) at corner (10, 0) is √2 away.
        if (std::fabs(std::hypot(p.x - v.x, p.y - v.y) - std::sqrt(2.0f)) < 1e-5f) ++tips;
      }
    }
    EXPECT_GE(tips, 2) << v.x << "," << v.y;  // outer and inner tip
  }
  // Closed: no square extension even with Square caps.
  Contours sqcap = stroke(sq, 1.0f, StrokeCap::Square);
  EXPECT_EQ(sqcap, out);
}

// One winding for all pieces lets them overlap under the non-zero rule without cancelling out. The
// zigzag turns both ways, so joins on either side are covered.
TEST(Stroke, EveryPolygonWindsTheSameWay) {
  const Contour zigzag{{0, 0}, {5, 3}, {9, -2}, {12, 6}, {4, 8}, {3, 20}};
  for (StrokeCap cap : {StrokeCap::Butt, StrokeCap::Square, StrokeCap::Round}) {
    for (const Contour& c : stroke(zigzag, 0.75f, cap)) {
      EXPECT_LT(twice_area(c), 1e-4f) << static_cast<int>(cap);
      EXPECT_NEAR(c.front().x, c.back().x, 1e-5f);
      EXPECT_NEAR(c.front().y, c.back().y, 1e-5f);
    }
  }
}

TEST(Stroke, HairpinGetsBevelTriangles) {
  // 170 degrees of turn: the mitre would be 1/cos(85°) ≈ 11.5 half widths.
  const float a = 170.0f * 3.14159265f / 180.0f;
  const Contour hairpin{{0, 0}, {10, 0}, {10 + 10 * std::cos(a), 10 * std::sin(a)}};
  Contours out = stroke(hairpin, 1.0f, StrokeCap::Butt);
  EXPECT_EQ(count_sized(out, 5), 2u);  // the two segment quads
  EXPECT_EQ(count_sized(out, 4), 2u);  // two bevel triangles
  // A right angle still mitres.
  Contours right = stroke(Contour{{0, 0}, {10, 0}, {10, 10}}, 1.0f, StrokeCap::Butt);
  EXPECT_EQ(count_sized(right, 5), 4u);
  // Straight on: no join at all.
  EXPECT_EQ(stroke(Contour{{0, 0}, {5, 0}, {10, 0}}, 1.0f, StrokeCap::Butt).size(), 2u);
}

TEST(Stroke, RepeatedPointStrokesLikeWithoutIt) {
  const Contour with{{0, 0}, {10, 0}, {10, 0}, {10, 10}};
  const Contour without{{0, 0}, {10, 0}, {10, 10}};
  for (StrokeCap cap : {StrokeCap::Butt, StrokeCap::Square}) {
    // The zero-length segment has no direction, so it must not influence joins or caps; exact
    // equality also fixes the order of the polygons.
    EXPECT_EQ(stroke(with, 1.5f, cap), stroke(without, 1.5f, cap)) << static_cast<int>(cap);
  }
}

TEST(Stroke, SquareCapsExtendOnlyTheOpenEnds) {
  Contours out = stroke(Contour{{0, 0}, {10, 0}, {10, 10}}, 1.0f, StrokeCap::Square);
  ASSERT_GE(out.size(), 2u);
  // First segment starts one half width early, last ends one half width late;
  // the shared corner is not extended.
  EXPECT_EQ(out[0], (Contour{{-1, 1}, {10, 1}, {10, -1}, {-1, -1}, {-1, 1}}));
  // Points run from start plus normal to end plus normal and back on the other side; direction (0,
  // 1) has normal (-1, 0), hence x = 9 first. The indices also rely on both quads coming before
  // the joins.
  EXPECT_EQ(out[1], (Contour{{9, 0}, {9, 11}, {11, 11}, {11, 0}, {9, 0}}));
  Contours butt = stroke(Contour{{0, 0}, {10, 0}}, 1.0f, StrokeCap::Butt);
  EXPECT_EQ(butt, (Contours{{{0, 1}, {10, 1}, {10, -1}, {0, -1}, {0, 1}}}));
}

TEST(Stroke, RoundPutsADiscOnEveryPointAndNoJoins) {
  Contours out = stroke(Contour{{0, 0}, {10, 0}, {10, 10}}, 2.0f, StrokeCap::Round);
  EXPECT_EQ(count_sized(out, 5), 2u);
  EXPECT_EQ(count_sized(out, 17), 3u);
  for (const Contour& c : out) {
    if (c.size() != 17) continue;
    // Sixteen sides plus the closing point, so points 0 and 8 are opposite and their midpoint is
    // the centre.
    const Vec2 centre{(c[0].x + c[8].x) / 2, (c[0].y + c[8].y) / 2};
    for (Vec2 p : c) EXPECT_NEAR(std::hypot(p.x - centre.x, p.y - centre.y), 2.0f, 1e-5f);
  }
}

TEST(Stroke, NothingWithoutASegment) {
  for (StrokeCap cap : {StrokeCap::Butt, StrokeCap::Round}) {
    EXPECT_TRUE(stroke(Contour{{3, 3}, {3, 3}}, 1.0f, cap).empty());
    EXPECT_TRUE(stroke(Contour{{3, 3}}, 1.0f, cap).empty());
    EXPECT_TRUE(stroke(Contour{}, 1.0f, cap).empty());
  }
}

// The drawn x ranges of a dashed horizontal line stroked with butt caps.
std::vector<std::pair<float, float>> drawn_ranges(float length, std::vector<float> dash, float offset) {
  // The line is horizontal and butt caps add no length, so the x extent of each polygon is exactly
  // one dash.
  Contours out = stroke_dashed({{{0, 0}, {length, 0}}}, 2.0f, StrokeCap::Butt, dash, offset);
  std::vector<std::pair<float, float>> r;
  for (const Contour& c : out) {
    float lo = c[0].x;
    float hi = c[0].x;
    for (Vec2 p : c) {
      lo = std::min(lo, p.x);
      hi = std::max(hi, p.x);
    }
    r.emplace_back(lo, hi);
  }
  std::sort(r.begin(), r.end());
  return r;
}

TEST(Dash, PatternsAndOffsets) {
  using R = std::vector<std::pair<float, float>>;
  struct Case {
    const char* what;
    float length;
    std::vector<float> dash;
    float offset;
    R want;
  };
  // An odd pattern runs twice per period: [4 2 1] draws 4, skips 2, draws 1, skips 4, draws 2,
  // skips 1, 14 in all. Offsets wrap by the period, so for [4], period 8, offset 9 equals offset
  // 1, and -1 opens with one unit of gap.
  const Case cases[] = {
      {"[4]", 20, {4}, 0, {{0, 4}, {8, 12}, {16, 20}}},
      {"[4 2 1]", 30, {4, 2, 1}, 0, {{0, 4}, {6, 7}, {11, 13}, {14, 18}, {20, 21}, {25, 27}, {28, 30}}},
      {"offset -1", 14, {4}, -1, {{1, 5}, {9, 13}}},
      {"offset 9", 12, {4}, 9, {{0, 3}, {7, 11}}},
      {"offset 1", 12, {4}, 1, {{0, 3}, {7, 11}}},
      {"[0 0] is solid", 10, {0, 0}, 0, {{0, 10}}},
      {"no pattern is solid", 10, {}, 3, {{0, 10}}},
      {"negative sum is solid", 10, {4, -6}, 0, {{0, 10}}},
  };
  for (const Case& c : cases) {
    R got = drawn_ranges(c.length, c.dash, c.offset);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.want[i].first, 1e-4f) << c.what << " #" << i;
      EXPECT_NEAR(got[i].second, c.want[i].second, 1e-4f) << c.what << " #" << i;
    }
  }
}

TEST(Dash, RestartsPerContourAndCarriesAroundCorners) {
  // An L of 6 + 6 with [8 2]: the first dash turns the corner (so it gets
  // a join), then 2 skipped, then 2 drawn.
  Contours out = stroke_dashed({{{0, 0}, {6, 0}, {6, 6}}}, 1.0f, StrokeCap::Butt, std::vector<float>{8, 2}, 0);
  EXPECT_EQ(out.size(), 2u + 2u + 1u);  // two quads + two mitres, one quad
  // The same pattern starts afresh on a second contour.
  Contours two = stroke_dashed({{{0, 0}, {3, 0}}, {{0, 5}, {3, 5}}}, 1.0f, StrokeCap::Butt,
                               std::vector<float>{2, 2}, 0);
  ASSERT_EQ(two.size(), 2u);
  // A pattern carried over would be 3 units in, with 1 of the gap left, and the second line would
  // start at x = 1.
  EXPECT_NEAR(two[1][0].x, 0.0f, 1e-6f);
}

TEST(Dash, DashLongerThanAClosedContourStrokesItClosed) {
  const Contour sq{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};
  Contours dashed = stroke_dashed({sq}, 1.0f, StrokeCap::Butt, std::vector<float>{100}, 0);
  Contours solid = stroke_dashed({sq}, 1.0f, StrokeCap::Butt, {}, 0);
  // 100 exceeds the perimeter of 16, so the square is not cut and keeps the mitres at its start
  // corner; opened there, it would have 10 polygons, not 12.
  EXPECT_EQ(dashed, solid);
  EXPECT_EQ(solid.size(), 12u);
}

TEST(Dash, BoundaryOnAVertexKeepsCutting) {
  // Skipped dashes end exactly on the vertices at x = 3 and 6; cutting must
  // go on in the following segments.
  Contours out = stroke_dashed({{{0, 0}, {3, 0}, {6, 0}, {9, 0}}}, 2.0f, StrokeCap::Butt,
                               std::vector<float>{1, 0.5f}, 0);
  std::vector<std::pair<float, float>> got;
  for (const Contour& c : out) {
    float lo = c[0].x, hi = c[0].x;
    for (Vec2 p : c) lo = std::min(lo, p.x), hi = std::max(hi, p.x);
    if (hi > lo) got.emplace_back(lo, hi);
  }
  std::sort(got.begin(), got.end());
  const std::vector<std::pair<float, float>> want = {{0, 1}, {1.5f, 2.5f}, {3, 4}, {4.5f, 5.5f}, {6, 7}, {7.5f, 8.5f}};
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 1e-4f) << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-4f) << i;
  }
}

TEST(Dash, TinyDashOnALongSegmentEnds) {
  // Dashes below float resolution at this distance must not cut for ever.
  Contours out = stroke_dashed({{{0, 0}, {1.0e6f, 0}}}, 1.0f, StrokeCap::Butt, std::vector<float>{1e-9f}, 0);
  // Near 1e6 a float moves in steps of 0.0625, so adding 1e-9 leaves the position where it is;
  // what counts is that the call returns.
  EXPECT_FALSE(out.empty());
}

TEST(Stroke, ContoursUseSquareCapsAndAMinimumWidth) {
  Contours out = stroke_contours({{{0, 0}, {10, 0}}}, 0.0f);
  ASSERT_EQ(out.size(), 1u);
  // Width 0 is raised to 0.01: the half width of 0.005 appears both in the cap, before x = 0, and
  // in the offset in y.
  EXPECT_NEAR(out[0][0].x, -0.005f, 1e-7f);
  EXPECT_NEAR(out[0][0].y, 0.005f, 1e-7f);
  Contours wide = stroke_contours({{{0, 0}, {10, 0}}}, 4.0f);
  EXPECT_EQ(wide[0], (Contour{{-2, 2}, {12, 2}, {12, -2}, {-2, -2}, {-2, 2}}));
}

TEST(Bounds, NaNIgnoredEmptyIsZero) {
  EXPECT_EQ(contour_bounds({}), (Rect{0, 0, 0, 0}));
  EXPECT_EQ(contour_bounds({{}, {}}), (Rect{0, 0, 0, 0}));
  // Each coordinate is judged alone: (NaN, 7) still gives y = 7 and (-3, NaN) gives x = -3, so x
  // spans -3 to 4 and y spans 0 to 7.
  EXPECT_EQ(contour_bounds({{{1, 2}, {kNaN, 7}}, {{-3, kNaN}, {4, 0}}}), (Rect{-3, 0, 7, 7}));
}

TEST(RoundedRect, CornerSegments) {
  const std::pair<float, int> cases[] = {{0.0f, 2}, {-5.0f, 2}, {kNaN, 2}, {2.4f, 2},
                                         {9.6f, 4}, {38.4f, 7}, {1000.0f, 24}};
  for (auto [r, n] : cases) EXPECT_EQ(corner_segments(r), n) << r;
}

TEST(RoundedRect, PolygonArcsClockwiseFromTopRight) {
  Contour p = rounded_rect_polygon({10, 20, 40, 10}, 8.0f, 2);
  // Two segments make three points per corner, 4 * 3, with no closing point.
  ASSERT_EQ(p.size(), 12u);
  // Radius limited to half the height: 5.
  const Vec2 want[] = {{45, 20}, {45 + 5 * std::cos(-0.7853982f), 25 + 5 * std::sin(-0.7853982f)}, {50, 25},
                       {50, 25}, {0, 0},                                                          {45, 30},
                       {15, 30}, {0, 0},                                                          {10, 25},
                       {10, 25}, {0, 0},                                                          {15, 20}};
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (i == 4 || i == 7 || i == 10) continue;
    EXPECT_NEAR(p[i].x, want[i].x, 1e-4f) << i;
    EXPECT_NEAR(p[i].y, want[i].y, 1e-4f) << i;
  }
  EXPECT_GT(twice_area(p), 0.0f);  // positive shoelace sum: clockwise on a y-down screen
  // A negative radius is kept (no lower bound): corners bulge inwards.
  Contour neg = rounded_rect_polygon({0, 0, 10, 10}, -1.0f, 2);
  // The first point sits at the right edge minus the radius: 10 - (-1) = 11.
  EXPECT_NEAR(neg[0].x, 11.0f, 1e-5f);
}

TEST(RoundedRect, ContoursAreTheFlattenedPath) {
  Contours c = rounded_rect_contours({0, 0, 20, 10}, 3.0f);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c, Path::rounded_rect(0, 0, 20, 10, 3, 3).flatten({}, 0.3f));
  // Unlike rounded_rect_polygon, this contour repeats its first point.
  EXPECT_EQ(c[0].front(), c[0].back());
}

}  // namespace stroke_test
}  // namespace gfx::raster
