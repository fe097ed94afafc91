/*
 * Checks the grid that narrows a point to the few rectangles that may contain it, then the set of
 * 64-bit ids. Building files each rectangle's index under the cells it touches, or in an overflow
 * list when it is empty, reaches outside the scene or covers too many cells. A lookup merges the
 * point's cell with that list, and contains() settles which candidates are really hit.
 */
#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "ui/runtime/hit.hpp"

namespace {

namespace hit = ui::runtime::hit;
using gfx::Rect;

std::vector<std::uint32_t> cell(const hit::HitGrid& g, std::size_t i) {
  auto c = g.cell(i);
  return {c.begin(), c.end()};
}

// Keeps the order in which the iterator yields, because that order is part of what the tests
// check.
std::vector<std::uint32_t> candidates(const hit::HitGrid& g, float x, float y) {
  std::vector<std::uint32_t> out;
  auto it = hit::cell_candidates(g, x, y);
  for (std::uint32_t i; it.next(i);) out.push_back(i);
  return out;
}

// A grid that was never built has one empty cell and can be asked without a special case.
TEST(HitGrid, StartValueAnswersNothing) {
  hit::HitGrid g;
  EXPECT_EQ(g.cols, 1u);
  EXPECT_EQ(g.cell_w, 8.0f);
  EXPECT_EQ(g.cell_h, 4.0f);
  EXPECT_TRUE(candidates(g, 1, 1).empty());
}

TEST(HitGrid, CellsAndOverflow) {
  const std::vector<Rect> rects = {
      {0, 0, 8, 4},       // 0: exactly one grid cell
      {-1, 0, 4, 2},      // 1: partly outside: overflow
      {10, 10, 0, 3},     // 2: empty: overflow
      {0, 0, 80, 40},     // 3: covers 10 × 10 cells: overflow
      {4, 2, 8, 4},       // 4: four cells
      {78, 38, 2, 2},     // 5: the last cell
  };
  // 80 × 40 in cells of 8 × 4 gives 10 × 10, numbered row by row, so cell 10 is the first of the
  // second row. Rectangle 4 spans x 4 to 12 and y 2 to 6 and therefore lies in cells 0, 1, 10 and
  // 11.
  const auto g = hit::build_grid_from_rects(rects, 80, 40);
  EXPECT_EQ(g.cols, 10u);
  EXPECT_EQ(g.rows, 10u);
  EXPECT_EQ(g.overflow, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(cell(g, 0), (std::vector<std::uint32_t>{0, 4}));
  EXPECT_EQ(cell(g, 1), (std::vector<std::uint32_t>{4}));  // node 0's right edge at 8 stays in column 0
  EXPECT_EQ(cell(g, 10), (std::vector<std::uint32_t>{4}));
  // Topmost first, cell and overflow merged.
  EXPECT_EQ(candidates(g, 5, 3), (std::vector<std::uint32_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(candidates(g, 79, 39), (std::vector<std::uint32_t>{5, 3, 2, 1}));
  // Outside the grid only the overflow list is searched.
  EXPECT_EQ(candidates(g, -0.5f, 1), (std::vector<std::uint32_t>{3, 2, 1}));
  EXPECT_EQ(candidates(g, 81, 1), (std::vector<std::uint32_t>{3, 2, 1}));
  // The empty node is a candidate, but contains() rejects every point.
  EXPECT_FALSE(hit::contains(rects[2], 10, 11));
}

// Edges a hair below zero round down to the column before the grid; far and
// infinite coordinates neither land in a cell nor wrap into one. A NaN edge
// converts to index 0.
TEST(HitGrid, FractionalNegativeAndFarEdges) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Rect r;
    bool in_cell;
  };
  const std::vector<Case> cases = {
      {{-0.0001f, 0, 2, 2}, false}, {{0, -0.0001f, 2, 2}, false}, {{0, 0, 2, 2}, true},
      {{-1e30f, 0, 2, 2}, false},   {{1e30f, 0, 2, 2}, false},    {{0, -inf, 2, 2}, false},
      {{nan, 0, 2, 2}, true},       {{0, 0, 1e20f, 2}, false},    {{79.5f, 39.5f, 0.499f, 0.499f}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto g = hit::build_grid_from_rects(std::vector<Rect>{cases[i].r}, 80, 40);
    // With a single rectangle, an empty overflow list means that it was filed in a cell.
    EXPECT_EQ(g.overflow.empty(), cases[i].in_cell) << "case " << i;
  }
  const auto g = hit::build_grid_from_rects(std::vector<Rect>{{0, 0, 2, 2}}, 80, 40);
  // The only rectangle sits in cell 0 and overflow is empty, so a candidate here could only come
  // from a coordinate wrongly turned into index 0.
  for (const auto& [x, y] : std::vector<std::pair<float, float>>{{-0.01f, 1}, {1, -0.01f}, {-1e30f, 1}, {1, inf},
                                                                 {1e30f, 1e30f}})
    EXPECT_TRUE(candidates(g, x, y).empty()) << x << ", " << y;
  EXPECT_EQ(candidates(g, 0.01f, 0.01f), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(candidates(g, nan, 1), (std::vector<std::uint32_t>{0}));
}

TEST(HitGrid, HalfOpenEdges) {
  const Rect r{2, 3, 4, 5};
  EXPECT_TRUE(hit::contains(r, 2, 3));
  EXPECT_TRUE(hit::contains(r, 5.999f, 7.999f));
  // The right edge is 2 + 4 = 6 and the bottom edge 3 + 5 = 8; both lie outside, so touching
  // rectangles never share a point.
  EXPECT_FALSE(hit::contains(r, 6, 4));
  EXPECT_FALSE(hit::contains(r, 3, 8));
}

TEST(HitGrid, SizesAndCaps) {
  // A scene of size 0 still gets one cell, 0.01 wide, which avoids dividing by zero. The first
  // rectangle fits in it; the 1 × 1 one reaches past it and overflows.
  const auto zero = hit::build_grid_from_rects(std::vector<Rect>{{0, 0, 0.005f, 0.005f}, {0, 0, 1, 1}}, 0, 0);
  EXPECT_EQ(zero.cols, 1u);
  EXPECT_EQ(zero.rows, 1u);
  EXPECT_EQ(zero.cell_w, 0.01f);
  EXPECT_EQ(cell(zero, 0), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(zero.overflow, (std::vector<std::uint32_t>{1}));
  // Cells of 8 × 4 would need 125 columns and 125 rows. Both stop at 64, and the cells widen to
  // 1000 / 64 = 15.625 to span the scene.
  const auto huge = hit::build_grid_from_rects({}, 1000, 500);
  EXPECT_EQ(huge.cols, 64u);
  EXPECT_EQ(huge.rows, 64u);
  EXPECT_FLOAT_EQ(huge.cell_w, 1000.0f / 64);
}

TEST(HitGrid, RegionText) {
  const hit::HitRegion r{7, {1, 2.5f, 3, 4}, 2, true};
  EXPECT_EQ(hit::regions_text(std::vector<hit::HitRegion>{r, r}),
            "[(7, Rect { x: 1.0, y: 2.5, w: 3.0, h: 4.0 }, 2, true), (7, Rect { x: 1.0, y: 2.5, w: 3.0, h: 4.0 }, 2, "
            "true)]");
}

}  // namespace

#include "ui/runtime/id_set.hpp"

namespace hit_test {

namespace {

// The first id inserted is 0, which must count as an ordinary member and not as a free slot.
TEST(IdSet, InsertEraseAndGrow) {
  ui::runtime::IdSet s;
  EXPECT_FALSE(s.contains(0));
  for (std::uint64_t i = 0; i < 1000; ++i) EXPECT_TRUE(s.insert(i * 7919));
  EXPECT_FALSE(s.insert(7919));
  EXPECT_EQ(s.size(), 1000u);
  for (std::uint64_t i = 0; i < 1000; i += 2) EXPECT_TRUE(s.erase(i * 7919));
  EXPECT_FALSE(s.erase(0));
  EXPECT_EQ(s.size(), 500u);
  // Every id is looked up again after the erasures, since removing one must not hide another that
  // is still in the set.
  for (std::uint64_t i = 0; i < 1000; ++i) EXPECT_EQ(s.contains(i * 7919), i % 2 == 1) << i;
  std::uint64_t sum = 0;
  for (auto id : s) sum += id;
  // The odd numbers below 1000 add up to 500 × 500 = 250000. A sum is used so that the test does
  // not depend on iteration order.
  EXPECT_EQ(sum, 7919u * 250000u);
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_FALSE(s.contains(7919));
}

}  // namespace

}  // namespace hit_test
