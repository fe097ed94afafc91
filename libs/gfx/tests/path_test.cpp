/*
 * Builds vector paths, compares and interpolates them, and flattens them into polylines. Paths are
 * lists of commands, so the building tests compare command by command, with exact coordinates.
 * Flattening turns these commands into contours, where the piece count of a curve depends on the
 * transform and the tolerance. The tests pin those counts along with the cases that give no
 * contour or a degenerate one.
 */
#include "gfx/path.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace gfx {
namespace path_test {

// Used where a comparison must fail or a limit must ignore its argument.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(PathBuild, ChainedBuildersAppendInOrder) {
  Path p = Path{}.move_to(1, 2).line_to(3, 4).quad_to(5, 6, 7, 8).cubic_to(1, 1, 2, 2, 3, 3).close();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p.cmds[0], PathCmd(MoveTo{{1, 2}}));
  EXPECT_EQ(p.cmds[1], PathCmd(LineTo{{3, 4}}));
  EXPECT_EQ(p.cmds[2], PathCmd(QuadTo{{5, 6}, {7, 8}}));
  EXPECT_EQ(p.cmds[3], PathCmd(CubicTo{{1, 1}, {2, 2}, {3, 3}}));
  // Close carries no coordinates, so its place in the variant is enough to recognise it.
  EXPECT_EQ(p.cmds[4].index(), 4u);
}

TEST(PathBuild, RectAndEllipseCommands) {
  // The last two arguments are width and height, not a corner: 1 + 3 = 4 and 2 + 4 = 6.
  EXPECT_EQ(Path::rect(1, 2, 3, 4),
            Path{}.move_to(1, 2).line_to(4, 2).line_to(4, 6).line_to(1, 6).close());
  // The control point distance, as a share of the radius, for drawing a quarter ellipse as one
  // cubic. The path starts at the rightmost point, 10 + 4 = 14, and passes through y = 22 first.
  const float k = 0.5522848f;
  Path e = Path::ellipse(10, 20, 4, 2);
  Path want = Path{}
                  .move_to(14, 20)
                  .cubic_to(14, 20 + k * 2, 10 + k * 4, 22, 10, 22)
                  .cubic_to(10 - k * 4, 22, 6, 20 + k * 2, 6, 20)
                  .cubic_to(6, 20 - k * 2, 10 - k * 4, 18, 10, 18)
                  .cubic_to(10 + k * 4, 18, 14, 20 - k * 2, 14, 20)
                  .close();
  EXPECT_EQ(e, want);
  EXPECT_EQ(Path::circle(10, 20, 3), Path::ellipse(10, 20, 3, 3));
}

TEST(PathBuild, PolygonOfNoPointsIsOneClose) {
  Path p = Path::polygon({});
  // Even without points the close is still appended, so the result is not an empty path.
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Close>(p.cmds[0]));
  const Vec2 tri[] = {{0, 0}, {4, 0}, {0, 3}};
  EXPECT_EQ(Path::polygon(tri), Path{}.move_to(0, 0).line_to(4, 0).line_to(0, 3).close());
}

TEST(PathBuild, RoundedRectRadiusLimits) {
  // Zero or negative radii give the plain rectangle.
  for (float r : {0.0f, -2.0f}) {
    // Either radius alone is enough to fall back to the plain rectangle, with its five commands
    // instead of ten.
    EXPECT_EQ(Path::rounded_rect(0, 0, 10, 6, r, 2), Path::rect(0, 0, 10, 6)) << r;
    EXPECT_EQ(Path::rounded_rect(0, 0, 10, 6, 2, r), Path::rect(0, 0, 10, 6)) << r;
  }
  // A NaN radius drops out of the limits, leaving half the side.
  EXPECT_EQ(Path::rounded_rect(0, 0, 10, 6, kNaN, 1).cmds[0], PathCmd(MoveTo{{5, 0}}));
  // Radii above half the sides: the straight segments shrink to nothing.
  Path p = Path::rounded_rect(0, 0, 10, 6, 50, 50);
  // The radii are limited to 10 / 2 = 5 and 6 / 2 = 3. Lines of zero length are kept, so there are
  // still ten commands: a move, four pairs of line and curve, and a close.
  ASSERT_EQ(p.size(), 10u);
  EXPECT_EQ(p.cmds[0], PathCmd(MoveTo{{5, 0}}));
  EXPECT_EQ(p.cmds[1], PathCmd(LineTo{{5, 0}}));
  EXPECT_EQ(std::get<CubicTo>(p.cmds[2]).p, (Vec2{10, 3}));
  EXPECT_EQ(p.cmds[3], PathCmd(LineTo{{10, 3}}));
  EXPECT_EQ(std::get<CubicTo>(p.cmds[8]).p, (Vec2{5, 0}));
}

TEST(PathEquality, SignedZeroEqualNaNNever) {
  EXPECT_EQ(Path{}.move_to(0.0f, 1), Path{}.move_to(-0.0f, 1));
  Path n = Path{}.move_to(kNaN, 1);
  // Coordinates compare as floats, so a path holding a NaN differs even from itself; code that
  // looks for changes by comparison would see one each time.
  EXPECT_FALSE(n == n);
  EXPECT_NE(Path{}.move_to(0, 0), Path{}.line_to(0, 0));
  EXPECT_NE(Path{}.close(), Path{}.close().close());
}

TEST(PathLerp, SameShapeMixesCoordinatesOtherwisePicksNearer) {
  Path a = Path{}.move_to(0, 0).line_to(10, 0).close();
  Path b = Path{}.move_to(10, 20).line_to(20, 40).close();
  // A quarter of the way: 0 to 10 gives 2.5, 0 to 20 gives 5, 10 to 20 gives 12.5 and 0 to 40
  // gives 10.
  EXPECT_EQ(Path::lerp(a, b, 0.25f), Path{}.move_to(2.5f, 5).line_to(12.5f, 10).close());
  Path c = Path{}.move_to(10, 20).quad_to(1, 1, 2, 2).close();
  // With equal command counts the choice is made per command. The moves match and mix to 0.4 × 10
  // = 4 and 0.4 × 20 = 8; the line and the curve cannot mix, so the line stays until t reaches
  // 0.5.
  Path mixed = Path::lerp(a, c, 0.4f);
  EXPECT_EQ(mixed.cmds[0], PathCmd(MoveTo{{4, 8}}));
  EXPECT_EQ(mixed.cmds[1], a.cmds[1]);
  EXPECT_EQ(Path::lerp(a, c, 0.5f).cmds[1], c.cmds[1]);
  Path longer = Path{}.move_to(1, 1);
  // With different command counts nothing is mixed and one whole path is taken, the second from
  // exactly 0.5 on.
  EXPECT_EQ(Path::lerp(a, longer, 0.49f), a);
  EXPECT_EQ(Path::lerp(a, longer, 0.5f), longer);
}

TEST(Flatten, MoveOnlyGivesNothingDegenerateLineTwoPoints) {
  EXPECT_TRUE(Path{}.move_to(3, 3).flatten({}, 0.05f).empty());
  EXPECT_TRUE(Path{}.flatten({}, 0.05f).empty());
  // A drawn line counts even when it has no length. The two equal points let later stages see it,
  // where a bare move leaves no trace.
  Contours c = Path{}.move_to(3, 3).line_to(3, 3).flatten({}, 0.05f);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0], (Contour{{3, 3}, {3, 3}}));
  Contours closed = Path{}.move_to(2, 5).close().flatten({}, 0.05f);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0], (Contour{{2, 5}, {2, 5}}));
}

TEST(Flatten, CurvePieceCounts) {
  struct Case {
    const char* what;
    Path path;
    float tol;
    std::size_t points;  // including the start point
  };
  // The pieces are ceil(sqrt(d / tol)), with d measured from the curve's start to its end, held
  // between 2 and 64. The closed curve has d = 0 and gets 2 pieces; the long one would need 142
  // and gets 64. One start point is added to each count.
  const Case cases[] = {
      // End equals start: the control point does not matter.
      {"closed quad", Path{}.move_to(0, 0).quad_to(500, 500, 0, 0), 0.05f, 3},
      {"long cubic", Path{}.move_to(0, 0).cubic_to(300, 50, 700, -50, 1000, 0), 0.05f, 65},
      // d = 8, tol 0.5: ceil(sqrt(16)) = 4 pieces.
      {"short quad", Path{}.move_to(0, 0).quad_to(4, 4, 8, 0), 0.5f, 5},
      // Tolerance 0 acts as 0.001: d = 0.009 gives ceil(3) = 3 pieces.
      {"tolerance 0", Path{}.move_to(0, 0).quad_to(0.004f, 1, 0.009f, 0), 0.0f, 4},
  };
  for (const Case& c : cases) {
    Contours out = c.path.flatten({}, c.tol);
    ASSERT_EQ(out.size(), 1u) << c.what;
    EXPECT_EQ(out[0].size(), c.points) << c.what;
  }
}

TEST(Flatten, CurvePointsLieOnTheCurveAndEndExactly) {
  Contours out = Path{}.move_to(0, 0).quad_to(4, 4, 8, 0).flatten({}, 0.5f);
  ASSERT_EQ(out[0].size(), 5u);
  EXPECT_FLOAT_EQ(out[0][2].x, 4.0f);  // t = 0.5: (0.25·0 + 0.5·4 + 0.25·8)
  EXPECT_FLOAT_EQ(out[0][2].y, 2.0f);
  // The end point is compared exactly, since the next segment continues from it and a rounding gap
  // would show.
  EXPECT_EQ(out[0][4], (Vec2{8, 0}));
}

TEST(Flatten, CurveWithoutStartBeginsAtItsControlPoint) {
  // No current point: the curve starts at its control point, the distance
  // is measured from the origin.
  Contours out = Path{}.quad_to(10, 0, 10, 10).flatten({}, 10.0f);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 2u);  // d = 20, sqrt(2) -> 2 pieces, no start point
  // At t = 0.5 with start and control both at (10, 0), y is 0.25 × 10 = 2.5.
  EXPECT_EQ(out[0][0], (Vec2{10, 2.5f}));
  EXPECT_EQ(out[0][1], (Vec2{10, 10}));
}

TEST(Flatten, TransformAppliesBeforeMeasuring) {
  // Maps x to 2x + 1 and y to 3y + 1, so the corner (1, 1) lands on (3, 4).
  Affine m{2, 0, 0, 3, 1, 1};
  Contours out = Path::rect(0, 0, 1, 1).flatten(m, 0.05f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Contour{{1, 1}, {3, 1}, {3, 4}, {1, 4}, {1, 1}}));
  // Scaling up a curve raises its piece count.
  Path q = Path{}.move_to(0, 0).quad_to(1, 1, 2, 0);
  // d / tol is 2 / 0.5 = 4, which gives 2 pieces. Scaled by 8 it is 32, and ceil(5.66) gives 6.
  EXPECT_EQ(q.flatten({}, 0.5f)[0].size(), 3u);
  EXPECT_EQ(q.flatten(Affine::scale(8, 8), 0.5f)[0].size(), 7u);
}

TEST(Flatten, CloseKeepsThePolylineAndSubpathsSplit) {
  Contours out = Path{}.move_to(0, 0).line_to(1, 0).close().line_to(0, 1).move_to(5, 5).line_to(6, 6).flatten(
      {}, 0.1f);
  // Closing adds the start point but does not end the contour: the line that follows continues
  // from there. The next move is what starts a new one.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (Contour{{0, 0}, {1, 0}, {0, 0}, {0, 1}}));
  EXPECT_EQ(out[1], (Contour{{5, 5}, {6, 6}}));
}

}  // namespace path_test
}  // namespace gfx
