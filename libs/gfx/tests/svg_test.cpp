#include "gfx/svg.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace gfx {
namespace svg_test {

Path parse_ok(std::string_view s) {
  auto r = svg::parse_path(s);
  EXPECT_TRUE(r.has_value()) << s << ": " << (r ? "" : r.error().text());
  return r ? *r : Path{};
}

TEST(SvgPath, CommandsAbsoluteAndRelative) {
  struct Case {
    const char* data;
    Path want;
  };
  const Case cases[] = {
      {"M4 12.5l5.5 5.5L20 6.5", Path{}.move_to(4, 12.5f).line_to(9.5f, 18).line_to(20, 6.5f)},
      {"M 1 2 3 4 5 6", Path{}.move_to(1, 2).line_to(3, 4).line_to(5, 6)},
      {"m 1 2 3 4", Path{}.move_to(1, 2).line_to(4, 6)},
      {"M18 6L6 18M6 6l12 12", Path{}.move_to(18, 6).line_to(6, 18).move_to(6, 6).line_to(18, 18)},
      {"M1 1H5h2V4v-1", Path{}.move_to(1, 1).line_to(5, 1).line_to(7, 1).line_to(7, 4).line_to(7, 3)},
      {"M1 1 c1 1 2 2 3 3", Path{}.move_to(1, 1).cubic_to(2, 2, 3, 3, 4, 4)},
      {"M1 1 q1 0 2 2", Path{}.move_to(1, 1).quad_to(2, 1, 3, 3)},
      // Z returns to the subpath start; a relative command after it starts there.
      {"m2 2l3 0zl0 4", Path{}.move_to(2, 2).line_to(5, 2).close().line_to(2, 6)},
      // Numbers without separators, commas, signs and exponents.
      {"M10-5L.5.5", Path{}.move_to(10, -5).line_to(0.5f, 0.5f)},
      {"M+1,2e1 L-1E-1,3.", Path{}.move_to(1, 20).line_to(-0.1f, 3)},
      // Unicode white space separates too.
      {"M1\u00a02\u30003 4", Path{}.move_to(1, 2).line_to(3, 4)},
      {"", Path{}},
      {" \t\n ", Path{}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ok(c.data), c.want) << c.data;
}

TEST(SvgPath, SmoothCurvesReflectOnlyAfterTheirOwnKind) {
  // S after C reflects the second control point about the current point.
  EXPECT_EQ(parse_ok("M0 0C1 1 2 1 3 0S5 -1 6 0"),
            Path{}.move_to(0, 0).cubic_to(1, 1, 2, 1, 3, 0).cubic_to(4, -1, 5, -1, 6, 0));
  // S after a line uses the current point.
  EXPECT_EQ(parse_ok("M0 0L3 0S5 -1 6 0"), Path{}.move_to(0, 0).line_to(3, 0).cubic_to(3, 0, 5, -1, 6, 0));
  // T after Q reflects; T after T keeps reflecting; T after C does not.
  EXPECT_EQ(parse_ok("M0 0Q1 2 2 0T4 0t2 0"),
            Path{}.move_to(0, 0).quad_to(1, 2, 2, 0).quad_to(3, -2, 4, 0).quad_to(5, 2, 6, 0));
  EXPECT_EQ(parse_ok("M0 0C1 1 2 1 3 0T5 0"),
            Path{}.move_to(0, 0).cubic_to(1, 1, 2, 1, 3, 0).quad_to(3, 0, 5, 0));
  // Relative s: the control point stays absolute after reflection.
  EXPECT_EQ(parse_ok("M0 0c1 1 2 1 3 0s2 -1 3 0"),
            Path{}.move_to(0, 0).cubic_to(1, 1, 2, 1, 3, 0).cubic_to(4, -1, 5, -1, 6, 0));
}

TEST(SvgPath, ErrorTexts) {
  struct Case {
    const char* data;
    const char* error;
  };
  const Case cases[] = {
      {"Z 5", "unexpected '5' after Z at char 2"},
      {"M0 0z,1", "unexpected '1' after Z at char 6"},
      {"10 20", "path data must start with a command, got '1'"},
      {"\u00e9", "path data must start with a command, got '\u00e9'"},
      {"M 1 2 X", "unsupported path command 'X'"},
      {"M 10", "bad number at char 4: ''"},
      {"M 1 2 L 3 x", "bad number at char 10: ''"},
      {"M1e 2", "bad number at char 1: '1e'"},
      {"M 1.5e+ 2", "bad number at char 2: '1.5e+'"},
      {"M - 2", "bad number at char 2: '-'"},
      {"M . 2", "bad number at char 2: '.'"},
      // Positions count characters, not bytes.
      {"\u00e9", "path data must start with a command, got '\u00e9'"},
      {"M1\u3000\u3000x", "bad number at char 4: ''"},
      {"M0 0A1 1 0 2 1 10 0", "expected arc flag, got Some('2')"},
      {"M0 0A1 1 0 1", "expected arc flag, got None"},
      {"M0 0A1 1 0 0 '", "expected arc flag, got Some('\\'')"},
  };
  for (const Case& c : cases) {
    auto r = svg::parse_path(c.data);
    ASSERT_FALSE(r.has_value()) << c.data;
    EXPECT_EQ(r.error().text(), c.error) << c.data;
  }
}

TEST(SvgPath, HalfCircleArcBecomesTwoCubicsOnTheCircle) {
  Path p = parse_ok("M0 0 A5 5 0 1 1 10 0");
  ASSERT_EQ(p.size(), 3u);
  const auto& a = std::get<CubicTo>(p.cmds[1]);
  const auto& b = std::get<CubicTo>(p.cmds[2]);
  // Sweep flag 1 from (0,0) to (10,0) around (5,0): through the top at y = -5
  // (clockwise on screen goes up first from the left end).
  EXPECT_NEAR(a.p.x, 5.0f, 1e-4f);
  EXPECT_NEAR(std::fabs(a.p.y), 5.0f, 1e-4f);
  EXPECT_NEAR(b.p.x, 10.0f, 1e-4f);
  EXPECT_NEAR(b.p.y, 0.0f, 1e-4f);
  // Handles of a quarter circle have length k·r.
  EXPECT_NEAR(std::hypot(a.c1.x - 0, a.c1.y - 0), kCircleHandle * 5, 1e-3f);
  EXPECT_NEAR(a.c1.x, 0.0f, 1e-4f);
  // The middle of each piece lies on the circle.
  for (const CubicTo* c : {&a, &b}) {
    const Vec2 s = c == &a ? Vec2{0, 0} : a.p;
    const float mx = 0.125f * s.x + 0.375f * c->c1.x + 0.375f * c->c2.x + 0.125f * c->p.x;
    const float my = 0.125f * s.y + 0.375f * c->c1.y + 0.375f * c->c2.y + 0.125f * c->p.y;
    EXPECT_NEAR(std::hypot(mx - 5, my), 5.0f, 2e-3f);
  }
}

TEST(SvgPath, ArcFlagsSweepAndSize) {
  // Flags need no separators: flags 0 and 1, end point (10, 0).
  Path p = parse_ok("M0 0A1 1 0 0110 0");
  ASSERT_GE(p.size(), 2u);
  EXPECT_EQ(std::get<CubicTo>(p.cmds.back()).p.x, 10.0f);
  // Radius 1 between points 10 apart is scaled up to 5: a half circle.
  EXPECT_EQ(p.size(), 3u);

  struct Case {
    const char* data;
    std::size_t cubics;
    float mid_y_sign;  // sign of the y of the first piece's end
  };
  // Quarter-circle arcs from (0,0) to (5,5) around a radius-5 circle.
  const Case cases[] = {
      {"M0 0A5 5 0 0 1 5 5", 1, 0},  // small, clockwise: centre (0,5)
      {"M0 0A5 5 0 1 1 5 5", 3, -1},  // large, clockwise: three quarters, up first
      {"M0 0A5 5 0 0 0 5 5", 1, 0},
      {"M0 0A5 5 0 1 0 5 5", 3, 1},
  };
  for (const Case& c : cases) {
    Path q = parse_ok(c.data);
    EXPECT_EQ(q.size(), 1 + c.cubics) << c.data;
    const auto& last = std::get<CubicTo>(q.cmds.back());
    EXPECT_NEAR(last.p.x, 5.0f, 1e-4f) << c.data;
    EXPECT_NEAR(last.p.y, 5.0f, 1e-4f) << c.data;
    if (c.mid_y_sign != 0) {
      const auto& first = std::get<CubicTo>(q.cmds[1]);
      EXPECT_GT(first.p.y * c.mid_y_sign, 1.0f) << c.data;
    }
  }
}

TEST(SvgPath, DegenerateArcsBecomeLines) {
  EXPECT_EQ(parse_ok("M1 1A0 5 0 0 1 10 0"), Path{}.move_to(1, 1).line_to(10, 0));
  EXPECT_EQ(parse_ok("M1 1a5 5 0 0 1 0 0"), Path{}.move_to(1, 1).line_to(1, 1));
  // The current point after an arc is the given end point.
  EXPECT_EQ(std::get<LineTo>(parse_ok("M0 0a5 5 30 1 1 7 3l1 1").cmds.back()).p, (Vec2{8, 4}));
}

TEST(SvgPath, RotatedEllipticalArcStaysOnTheEllipse) {
  // rx 6, ry 3 turned 90 degrees: 3 across, 6 down. From its top (0, 0) to
  // its right end (3, 6) the small clockwise arc goes round (0, 6), the
  // large one round (3, 0).
  struct Case {
    const char* data;
    Vec2 centre;
    std::size_t max_cubics;  // a quarter turn may round up to two pieces
  };
  const Case cases[] = {
      {"M0 0A6 3 90 0 1 3 6", {0, 6}, 2},
      {"M0 0A6 3 90 1 1 3 6", {3, 0}, 4},
  };
  for (const Case& c : cases) {
    Path p = parse_ok(c.data);
    ASSERT_LE(p.size(), 1 + c.max_cubics) << c.data;
    ASSERT_GE(p.size(), c.max_cubics) << c.data;
    Contours flat = p.flatten({}, 0.01f);
    ASSERT_EQ(flat.size(), 1u);
    for (Vec2 q : flat[0]) {
      const float dx = (q.x - c.centre.x) / 3.0f;
      const float dy = (q.y - c.centre.y) / 6.0f;
      EXPECT_NEAR(dx * dx + dy * dy, 1.0f, 2e-3f) << c.data << " at " << q.x << "," << q.y;
    }
  }
}

}  // namespace svg_test
}  // namespace gfx
