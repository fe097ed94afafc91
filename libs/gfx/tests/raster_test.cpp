/*
 * Tests the software rasteriser from polygon coverage down to blended pixels. Contours go through
 * fill_coverage, which reports runs of equal alpha, or through fill_centres, which reports spans
 * per pixel row. Clip paths become span masks that can be intersected and cached, and blend_run
 * finally writes runs into a band of pixels, cut by such a mask. Results are gathered in small
 * grids and bands and compared exactly where possible, in one test against a plain reference
 * filler.
 */
#include <algorithm>
#include <cmath>
#include <tuple>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/path.hpp"
#include "gfx/raster/clip.hpp"
#include "gfx/raster/fill.hpp"
#include "gfx/raster/stroke.hpp"

namespace gfx::raster {
namespace raster_test {

// Coverage of a 40 × 40 pixel area, 0 where no run landed.
struct Grid {
  static constexpr int kSize = 40;
  std::vector<int> a = std::vector<int>(kSize * kSize, 0);
  // Counts pixels reached by more than one run. Blending a pixel twice would make it too opaque,
  // so cover expects 0.
  int overlaps = 0;
  // There is no bounds check: x and y must lie in 0 to 39, which the default clip of cover
  // ensures.
  int& at(int x, int y) { return a[static_cast<std::size_t>(y * kSize + x)]; }
  int get(int x, int y) const { return a[static_cast<std::size_t>(y * kSize + x)]; }
};

// Fills the contours and stores the alpha as 0 to 255. On the way it checks what holds for any
// fill: runs are not empty, have a positive alpha and do not overlap.
Grid cover(const Contours& cs, bool even_odd, Rect clip = {0, 0, 40, 40}) {
  Grid g;
  fill_coverage(cs, even_odd, clip, [&](std::int32_t y, std::int32_t x0, std::int32_t x1, float alpha) {
    EXPECT_LT(x0, x1);
    EXPECT_GT(alpha, 0.0f);
    for (int x = x0; x < x1; ++x) {
      if (g.at(x, y) != 0) ++g.overlaps;
      g.at(x, y) = static_cast<int>(std::lround(alpha * 255.0f));
    }
  });
  EXPECT_EQ(g.overlaps, 0);
  return g;
}

// Both squares repeat their first point at the end. They differ in direction, so that their
// windings add up with one and cancel with the other.
Contour square(float x, float y, float s) { return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}, {x, y}}; }
Contour square_ccw(float x, float y, float s) { return {{x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}, {x, y}}; }

TEST(FillCoverage, ClosedSquareCoversItsPixelsExactly) {
  Grid g = cover({square(10, 10, 10)}, false);
  for (int y = 0; y < Grid::kSize; ++y) {
    for (int x = 0; x < Grid::kSize; ++x) {
      const bool inside = x >= 10 && x < 20 && y >= 10 && y < 20;
      EXPECT_EQ(g.get(x, y), inside ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(FillCoverage, HalfPixelEdgesRoundHalfAway) {
  Grid g = cover({square(10.5f, 10, 10)}, false);
  // Half of 255 is 127.5, which rounds up to 128 on both the left and the right edge.
  EXPECT_EQ(g.get(10, 12), 128);
  EXPECT_EQ(g.get(11, 12), 255);
  EXPECT_EQ(g.get(20, 12), 128);
  EXPECT_EQ(g.get(21, 12), 0);
  // A horizontal edge through the middle of a row: two of four sub-scanlines.
  Grid h = cover({{{0, 10.5f}, {4, 10.5f}, {4, 14}, {0, 14}, {0, 10.5f}}}, false);
  // The sub-scanlines of row 10 lie at 10.125, 10.375, 10.625 and 10.875; the last two are below
  // the edge, so the coverage is 0.5.
  EXPECT_EQ(h.get(2, 10), 128);
  EXPECT_EQ(h.get(2, 11), 255);
  EXPECT_EQ(h.get(2, 14), 0);
}

TEST(FillCoverage, ContoursAreFilledAsClosed) {
  // The four corners without the repeated first point fill like the square.
  const Contour open{{10, 10}, {20, 10}, {20, 20}, {10, 20}};
  // The missing edge from the last point back to the first is implied under both fill rules.
  EXPECT_EQ(cover({open}, false).a, cover({square(10, 10, 10)}, false).a);
  EXPECT_EQ(cover({open}, true).a, cover({square(10, 10, 10)}, true).a);
  // An open triangle is filled too.
  Grid t = cover({{{0, 0}, {30, 0}, {0, 30}}}, false);
  EXPECT_EQ(t.get(5, 5), 255);
  EXPECT_EQ(t.get(25, 25), 0);
}

TEST(FillCoverage, FillRules) {
  struct Case {
    const char* what;
    Contours shapes;
    bool even_odd;
    int overlap;  // alpha at (15, 15), inside both squares
    int single;   // alpha at (12, 12), inside only the first
  };
  // The squares span 10 to 18 and 14 to 22, so they overlap from 14 to 18. There the winding is 2
  // with equal directions and 1 - 1 = 0 with opposite ones; even-odd sees two crossings either
  // way. The point (20, 20) lies in the second square alone.
  const Case cases[] = {
      {"same winding, non-zero", {square(10, 10, 8), square(14, 14, 8)}, false, 255, 255},
      {"same winding, even-odd", {square(10, 10, 8), square(14, 14, 8)}, true, 0, 255},
      {"opposite winding, non-zero", {square(10, 10, 8), square_ccw(14, 14, 8)}, false, 0, 255},
      {"opposite winding, even-odd", {square(10, 10, 8), square_ccw(14, 14, 8)}, true, 0, 255},
  };
  for (const Case& c : cases) {
    Grid g = cover(c.shapes, c.even_odd);
    EXPECT_EQ(g.get(15, 15), c.overlap) << c.what;
    EXPECT_EQ(g.get(12, 12), c.single) << c.what;
    EXPECT_EQ(g.get(20, 20), 255) << c.what;
  }
}

TEST(FillCoverage, ClipRectangleBoundsEveryRun) {
  Grid g = cover({square(5, 5, 20)}, false, {10.5f, 8, 5, 4});
  for (int y = 0; y < Grid::kSize; ++y) {
    for (int x = 0; x < Grid::kSize; ++x) {
      // The clip runs from 10.5 to 15.5, so columns 10 and 15 are half covered. Rows 8 to 11 are
      // whole.
      const int want = (y >= 8 && y < 12) ? (x == 10 || x == 15 ? 128 : (x > 10 && x < 15 ? 255 : 0)) : 0;
      EXPECT_EQ(g.get(x, y), want) << x << "," << y;
    }
  }
  int runs = 0;
  // A clip without width and an empty list of contours must both end without calling the sink.
  fill_coverage({square(5, 5, 20)}, false, {10, 8, 0, 4}, [&](auto...) { ++runs; });
  fill_coverage({}, false, {0, 0, 40, 40}, [&](auto...) { ++runs; });
  EXPECT_EQ(runs, 0);
}

TEST(FillCoverage, ManyCrossingsSortLikeFew) {
  // 12 squares in a row give 24 crossings per line (the general sort); each
  // square alone must come out the same.
  Contours many;
  // Each square is 2 wide with a gap of 1: the first covers 1.25 to 3.25 and the next starts at
  // 4.25. They share no pixel, so adding up the single results below is a fair comparison.
  for (int i = 0; i < 12; ++i) many.push_back(square(1.25f + 3.0f * static_cast<float>(i), 4.5f, 2.0f));
  Grid all = cover(many, false);
  Grid sum;
  for (const Contour& c : many) {
    Grid one = cover({c}, false);
    for (std::size_t k = 0; k < one.a.size(); ++k) sum.a[k] += one.a[k];
  }
  EXPECT_EQ(all.a, sum.a);
  // A fan of reversed squares interleaved: even-odd and non-zero both empty.
  Contours cancel = many;
  for (int i = 0; i < 12; ++i) cancel.push_back(square_ccw(1.25f + 3.0f * static_cast<float>(i), 4.5f, 2.0f));
  EXPECT_EQ(cover(cancel, false).a, Grid{}.a);
}

// The filler as a plain model: every edge on every sub-scanline, the whole
// coverage row scanned. The real one skips edges and columns it can prove
// empty; both must hand over the same runs.
using RunRecord = std::tuple<int, int, int, float>;
// Limits the work to the overlap of the shapes' bounds and the clip, then collects a quarter of
// the coverage from each of four sub-scanlines per row. The row is rounded to 0 to 255, and equal
// neighbours are joined into runs.
std::vector<RunRecord> model_runs(const Contours& cs, bool even_odd, Rect clip) {
  float xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
  for (const Contour& c : cs) {
    for (Vec2 p : c) {
      xmin = std::fmin(xmin, p.x);
      xmax = std::fmax(xmax, p.x);
      ymin = std::fmin(ymin, p.y);
      ymax = std::fmax(ymax, p.y);
    }
  }
  std::vector<RunRecord> runs;
  const float left = std::fmax(xmin, clip.x), right = std::fmin(xmax, clip.x + clip.w);
  const int x0 = static_cast<int>(std::floor(left)), x1 = static_cast<int>(std::ceil(right));
  if (x1 - x0 < 1) return runs;
  const float top = std::fmax(ymin, clip.y), bottom = std::fmin(ymax, clip.y + clip.h);
  for (int y = static_cast<int>(std::floor(top)); static_cast<float>(y) < bottom; ++y) {
    std::vector<float> cov(static_cast<std::size_t>(x1 - x0), 0.0f);
    for (int k = 0; k < 4; ++k) {
      // Samples sit in the middle of the quarter rows, at 0.125, 0.375, 0.625 and 0.875, away from
      // whole pixel edges.
      const float s = static_cast<float>(y) + (static_cast<float>(k) + 0.5f) * 0.25f;
      if (s < top || s >= bottom) continue;
      std::vector<std::pair<float, int>> xs;
      for (const Contour& c : cs) {
        if (c.size() < 2) continue;
        for (std::size_t i = 0; i < c.size(); ++i) {
          const Vec2 a = c[i], b = c[(i + 1) % c.size()];
          // An edge counts when exactly one end is at or above the sample. A vertex lying on the
          // line is thus not counted twice by the two edges that pass through it, and horizontal
          // edges drop out before the division by b.y - a.y.
          if ((a.y <= s) == (b.y <= s)) continue;
          xs.emplace_back(a.x + (b.x - a.x) * (s - a.y) / (b.y - a.y), a.y < b.y ? 1 : -1);
        }
      }
      // Crossings at the same x keep their edge order, which makes the result repeatable.
      std::stable_sort(xs.begin(), xs.end(), [](auto& l, auto& r) { return l.first < r.first; });
      std::vector<std::pair<float, float>> sp;
      if (even_odd) {
        for (std::size_t i = 0; i + 1 < xs.size(); i += 2) sp.emplace_back(xs[i].first, xs[i + 1].first);
      } else {
        int w = 0;
        float st = 0;
        for (auto [x, d] : xs) {
          // A span opens when the winding leaves 0 and closes when it returns. Crossings at 10,
          // 14, 18 and 22 with +1, +1, -1, -1 give the single span 10 to 22.
          if (w == 0 && w + d != 0) st = x;
          if (w != 0 && w + d == 0) sp.emplace_back(st, x);
          w += d;
        }
      }
      for (auto [u, v] : sp) {
        // Cutting comes after pairing: dropping crossings outside the clip earlier would upset the
        // winding count.
        u = std::fmax(u, left);
        v = std::fmin(v, right);
        if (u < v) accumulate_span(cov, x0, u, v, 0.25f);
      }
    }
    int run = -1, start = 0;
    // Goes one step past the last column. The value -2 there differs from any alpha, so a run that
    // reaches the right edge is still handed over.
    for (int i = 0; i <= x1 - x0; ++i) {
      const int a = i == x1 - x0 ? -2
                                 : std::clamp(static_cast<int>(std::round(std::clamp(cov[static_cast<std::size_t>(i)], 0.0f, 1.0f) * 255.0f)), 0, 255);
      if (a != run) {
        // Columns that round to 0 make no run. The alpha is the rounded value over 255, not the
        // raw coverage.
        if (run > 0) runs.emplace_back(y, x0 + start, x0 + i, static_cast<float>(run) / 255.0f);
        run = a;
        start = i;
      }
    }
  }
  return runs;
}

TEST(FillCoverage, RunsMatchThePlainModel) {
  // A fixed seed gives the same shapes on each run, so a failing trial number can be repeated.
  std::uint32_t seed = 12345;
  auto rnd = [&](float lo, float hi) {
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits divided by 2 to the 24th give a value from 0 up to but not including 1.
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int trial = 0; trial < 60; ++trial) {
    Contours cs;
    const int n = 1 + trial % 4;
    for (int k = 0; k < n; ++k) {
      Contour c;
      // 3 to 11 points, some of them outside the 40 × 40 area, so that edges also cross the clip's
      // borders.
      const int pts = 3 + static_cast<int>(rnd(0, 9));
      for (int i = 0; i < pts; ++i) c.push_back({rnd(-5, 45), rnd(-5, 45)});
      // One trial in three repeats the first point, which adds an edge of zero length that must
      // not matter.
      if (trial % 3 == 0) c.push_back(c.front());
      cs.push_back(c);
    }
    // Some stroke polygons too: many small overlapping pieces.
    if (trial % 5 == 0) cs = stroke_dashed(cs, rnd(0.5f, 4), StrokeCap::Round, std::vector<float>{rnd(1, 6), 2}, 0);
    const Rect clip{rnd(-3, 10), rnd(-3, 10), rnd(10, 40), rnd(10, 40)};
    for (bool eo : {false, true}) {
      std::vector<RunRecord> got;
      fill_coverage(cs, eo, clip, [&](std::int32_t y, std::int32_t a, std::int32_t b, float al) {
        got.emplace_back(y, a, b, al);
      });
      // Order, columns and alpha are compared exactly, so the filler has to add up its coverage
      // with the same rounding as the model.
      ASSERT_EQ(got, model_runs(cs, eo, clip)) << "trial " << trial << " even-odd " << eo;
    }
  }
}

TEST(AccumulateSpan, ExactHorizontalCoverage) {
  struct Case {
    float x0, x1;
    std::vector<float> want;  // columns 0..4
  };
  // A column gains the share of its width that the span covers: 1.25 to 2.5 gives 0.75 in column 1
  // and 0.5 in column 2. Parts outside the row are dropped.
  const Case cases[] = {
      {1.0f, 3.0f, {0, 1, 1, 0, 0}},
      {1.25f, 2.5f, {0, 0.75f, 0.5f, 0, 0}},
      {2.2f, 2.6f, {0, 0, 0.4f, 0, 0}},
      {-3.0f, 1.5f, {1, 0.5f, 0, 0, 0}},
      {3.5f, 9.0f, {0, 0, 0, 0.5f, 1}},
  };
  for (const Case& c : cases) {
    std::vector<float> row(5, 0.0f);
    accumulate_span(row, 0, c.x0, c.x1, 1.0f);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(row[i], c.want[i], 1e-6f) << c.x0 << " " << i;
  }
  std::vector<float> row(3, 0.0f);
  // The second argument is the x of the row's first column, so 11 to 12 falls in index 1. The last
  // argument is the weight of one sub-scanline.
  accumulate_span(row, 10, 11.0f, 12.0f, 0.25f);
  EXPECT_EQ(row, (std::vector<float>{0, 0.25f, 0}));
}

TEST(FillCentres, ThinLinesKeepOnePixel) {
  std::vector<std::tuple<int, float, float>> got;
  auto sink = [&](std::int32_t y, float x0, float x1) { got.emplace_back(y, x0, x1); };
  fill_centres({{{5.1f, 2}, {5.3f, 2}, {5.3f, 4}, {5.1f, 4}}}, false, {0, 0, 40, 40}, sink);
  // The line spans 5.1 to 5.3 and misses the pixel centre at 5.5, yet it is widened to the whole
  // pixel 5 to 6 so that it does not vanish.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_tuple(2, 5.0f, 6.0f));
  EXPECT_EQ(got[1], std::make_tuple(3, 5.0f, 6.0f));
  got.clear();
  // Wide spans are handed on as found, clipped to the rectangle.
  fill_centres({square(2.3f, 1, 10)}, false, {0, 0, 8, 3}, sink);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_tuple(1, 2.3f, 8.0f));
  got.clear();
  fill_centres({square(10, 10, 8), square(14, 14, 8)}, true, {0, 15, 40, 1}, sink);
  ASSERT_EQ(got.size(), 2u);
  // Row 15 crosses both squares at 10, 14, 18 and 22; even-odd pairs them up and leaves the
  // overlap out.
  EXPECT_EQ(got[0], std::make_tuple(15, 10.0f, 14.0f));
  EXPECT_EQ(got[1], std::make_tuple(15, 18.0f, 22.0f));
}

TEST(ClipSpans, BuildAndContains) {
  // The rectangle covers y from 2.5 to 6.5, so the mask holds rows 2 to 6 and rows[0] stands for
  // row 2. The shape starts at 4, which leaves the first two rows empty but present.
  ClipSpans m = ClipSpans::build({{{10.2f, 4}, {20.6f, 4}, {20.6f, 14}, {10.2f, 14}}}, {0, 2.5f, 40, 4});
  EXPECT_EQ(m.first_row, 2);
  ASSERT_EQ(m.rows.size(), 5u);  // rows 2..6
  EXPECT_TRUE(m.rows[0].empty());
  EXPECT_TRUE(m.rows[1].empty());
  ASSERT_EQ(m.rows[2].size(), 1u);
  EXPECT_EQ(m.rows[2][0], (Span{10.2f, 20.6f}));
  // The position is moved to the centre of its pixel before the test, so 20.9 becomes 20.5 and
  // still hits a span that ends at 20.6.
  EXPECT_TRUE(m.contains(10.0f, 4.5f));   // centre 10.5 inside
  EXPECT_TRUE(m.contains(20.9f, 5.0f));   // centre 20.5 inside
  EXPECT_FALSE(m.contains(21.0f, 5.0f));  // centre 21.5 outside
  EXPECT_FALSE(m.contains(9.9f, 5.0f));
  EXPECT_FALSE(m.contains(15.0f, 3.0f));  // empty row
  EXPECT_FALSE(m.contains(15.0f, 40.0f));  // beyond the mask
  // Non-zero always, whatever rule the clip path was drawn with.
  ClipSpans two = ClipSpans::build({square(0, 0, 8), square(4, 0, 8)}, {0, 0, 20, 1});
  ASSERT_EQ(two.rows[0].size(), 1u);
  // Spans 0 to 8 and 4 to 12 merge into one, as the winding does not return to 0 between them.
  EXPECT_EQ(two.rows[0][0], (Span{0, 12}));
  EXPECT_TRUE(ClipSpans::build({square(0, 0, 8)}, {0, 3, 10, 0}).rows.empty());
}

// Flattened and shared, because a stack of clip paths holds shared pointers to finished contours.
ClipContours circle(float cx, float cy, float r) {
  return std::make_shared<const Contours>(Path::circle(cx, cy, r).flatten({}, 0.05f));
}

TEST(ClipMask, NestedClipPathsIntersect) {
  // The circles reach from 2 to 8 and from 6 to 12, so they share only the lens between 6 and 8.
  const std::vector<ClipContours> stack{circle(5, 5, 3), circle(9, 5, 3)};
  // Scene units scaled 2 across and 4 down.
  ClipSpans lens = clip_mask(stack, 2.0f, 4.0f, {0, 0, 40, 40});
  EXPECT_TRUE(lens.contains(14.0f, 20.0f));   // (7, 5) in units: in both
  EXPECT_FALSE(lens.contains(6.0f, 20.0f));   // (3, 5): first only
  EXPECT_FALSE(lens.contains(24.0f, 20.0f));  // (12, 5): second only
  ClipSpans first = clip_mask(std::span(stack).first(1), 2.0f, 4.0f, {0, 0, 40, 40});
  EXPECT_TRUE(first.contains(6.0f, 20.0f));
}

TEST(MaskCache, KeyedByInnermostPathAndRectangle) {
  MaskCache cache;
  // Without clip paths there is no mask at all, and the null pointer stands for unclipped drawing.
  EXPECT_EQ(cache.get({}, 1, 1, {0, 0, 10, 10}), nullptr);
  const std::vector<ClipContours> stack{circle(5, 5, 4)};
  auto a = cache.get(stack, 1, 1, {0, 0, 10, 10});
  auto b = cache.get(stack, 1, 1, {0, 0, 10, 10});
  // The pointers are equal, so the second call returned the stored mask and built nothing new.
  EXPECT_EQ(a, b);
  // A nested rectangle clip gives a smaller rectangle: its own mask, so items
  // outside the small rectangle still see the full clip path.
  auto small = cache.get(stack, 1, 1, {0, 0, 3, 3});
  EXPECT_NE(small, a);
  EXPECT_TRUE(a->contains(7, 5));
  // The point (7, 5) is inside the circle but outside the 3 × 3 rectangle that this mask was built
  // for.
  EXPECT_FALSE(small->contains(7, 5));
  EXPECT_EQ(cache.size(), 2u);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_TRUE(a->contains(7, 5));  // the caller's share outlives the cache
}

// A pixel buffer with a band that refers to it. px has to be declared before band, since members
// are initialised in that order and band is made from px.
struct Band {
  std::vector<std::uint32_t> px;
  image::PixelBand band;
  Band(int width, int first, int end)
      : px(static_cast<std::size_t>(width * (end - first)), 0u), band{px, width, first, end} {}
  // Takes the absolute row: in a band that starts at row 2, y = 2 reads the first stored row.
  std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>((y - band.first_row) * band.width + x)]; }
};

TEST(BlendRun, StoresBlendsAndKeepsToTheBand) {
  Band b(8, 2, 4);
  PixelSink red{{1, 0, 0, 1}, &b.band, nullptr, {}};
  // The runs reach past both sides on purpose; they are cut to columns 0 to 2 and 6 to 7. Row 4 is
  // the band's end, which is not part of it.
  blend_run(red, 2, -3, 3, 1.0f);
  blend_run(red, 3, 6, 20, 128.0f / 255.0f);
  blend_run(red, 4, 0, 8, 1.0f);  // outside the band
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(b.at(x, 2), x < 3 ? 0xFF0000u : 0u) << x;
    EXPECT_EQ(b.at(x, 3), x >= 6 ? 0x800000u : 0u) << x;  // trunc(0.50196 * 255) = 128
  }
}

TEST(BlendRun, LongTranslucentRunsBlendLikeSinglePixels) {
  // Long runs take a per-alpha table; it must give the per-pixel rule's bytes.
  Band b(300, 0, 1);
  // Different backgrounds along the row make the table work over many input values, not just one.
  for (int x = 0; x < 300; ++x) b.px[static_cast<std::size_t>(x)] = static_cast<std::uint32_t>(x * 0x010305) & 0xFFFFFFu;
  std::vector<std::uint32_t> want = b.px;
  const scene::Color c{0.9f, 0.3f, 1.4f, 0.8f};
  PixelSink sink{c, &b.band, nullptr, {}};  // one sink: its table must follow the alpha
  // The alpha 0.5 comes back after another value, so a table left over from the step before would
  // show. The green of the colour is below 1 and its blue above, so both routes also have to limit
  // it alike.
  for (float run_alpha : {1.0f, 0.5f, 77.0f / 255.0f, 0.5f}) {
    for (auto& px : want) image::put_pixel(px, c.r, c.g, c.b, c.a * run_alpha);
    blend_run(sink, 0, -5, 305, run_alpha);
    ASSERT_EQ(b.px, want) << run_alpha;
  }
}

TEST(BlendRun, MaskSpansRoundToPixels) {
  Band b(32, 0, 2);
  ClipSpans mask;
  mask.first_row = 0;
  // The first span rounds to pixels 10 to 20. In the second row the run ends at 4 and the span
  // starts at 3.6; both round to 4, so nothing is left to draw.
  mask.rows = {{{10.2f, 20.6f}}, {{3.6f, 10.0f}}};
  PixelSink white{{1, 1, 1, 1}, &b.band, &mask, {}};
  blend_run(white, 0, 0, 30, 1.0f);
  for (int x = 0; x < 32; ++x) EXPECT_EQ(b.at(x, 0), x >= 10 && x < 21 ? 0xFFFFFFu : 0u) << x;
  // A run that overlaps the span by under half a pixel rounds to nothing.
  blend_run(white, 1, 0, 4, 1.0f);
  for (int x = 0; x < 32; ++x) EXPECT_EQ(b.at(x, 1), 0u) << x;
}

}  // namespace raster_test
}  // namespace gfx::raster
