/*
 * Builds a bucket index over rectangles and answers point queries from it, and formats rectangles
 * and regions as text. The build makes two passes: the first finds each rectangle's bucket span
 * and counts entries, the second writes indices into one flat array at offsets summed from those
 * counts. Rectangles are visited in ascending order both times, and the query merge depends on
 * that order. A query yields candidates by bucket only, so the exact point test is left to the
 * caller.
 */
#include "ui/runtime/hit.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/numeric.hpp"

namespace ui::runtime::hit {
namespace {

std::uint32_t count(float v) {
  std::uint64_t n = base::saturate_cast<std::uint64_t>(std::ceil(v));
  // NaN and negative sizes become 0 here and end up as 1 below, so the divisions by cols and rows
  // are never by zero.
  if (v != v || v < 0) n = 0;
  n = std::min<std::uint64_t>(n, 64);
  return n == 0 ? 1 : static_cast<std::uint32_t>(n);
}

[[gnu::noinline]] std::int64_t cell_index_far(float v) { return base::saturate_cast<std::int64_t>(std::floor(v)); }

// floor(v) as an integer, saturating. Values well inside the range take the
// truncating conversion (a float that large is already whole below 2^23, and
// truncation of a smaller one is exact), so no libm call per edge.
inline std::int64_t cell_index(float v) {
  constexpr float lim = 4611686018427387904.0f;  // 2^62
  if (v > -lim && v < lim) [[likely]] {
    const auto t = static_cast<std::int64_t>(v);
    // Truncation goes toward zero, so -0.5 gives 0, which is greater than v and is corrected to
    // -1.
    return static_cast<float>(t) > v ? t - 1 : t;
  }
  // NaN fails both comparisons above and so lands here as well.
  return cell_index_far(v);
}

std::string num(float v) {
  // Whole numbers keep one decimal, so 3 prints as 3.0.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e16f) return fmt::format("{:.1f}", v);
  return fmt::format("{}", v);
}

}  // namespace

HitGrid build_grid_from_rects(std::span<const Rect> rects, float width, float height) {
  HitGrid g;
  // A width of 100 gives 12.5, so 13 columns; a width of 1000 gives 125, capped to 64 columns of
  // 15.625 each.
  g.cols = count(0.125f * width);
  g.rows = count(0.25f * height);
  g.cell_w = std::max(width / static_cast<float>(g.cols), 0.01f);
  g.cell_h = std::max(height / static_cast<float>(g.rows), 0.01f);
  // The negated test also catches NaN, which std::max lets through from its first argument.
  if (!(g.cell_w >= 0.01f)) g.cell_w = 0.01f;
  if (!(g.cell_h >= 0.01f)) g.cell_h = 0.01f;
  const auto cols = static_cast<std::int64_t>(g.cols), rows = static_cast<std::int64_t>(g.rows);
  const std::size_t ncells = static_cast<std::size_t>(g.cols) * g.rows;
  struct Span {
    // Inclusive first and last column and row; c0 = -1 marks a rectangle sent to overflow.
    std::int64_t c0, c1, r0, r1;
  };
  std::vector<Span> spans(rects.size());
  std::vector<std::uint32_t> counts(ncells + 1, 0);
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Rect& r = rects[i];
    Span& sp = spans[i];
    // The small subtraction keeps an edge on a boundary out of the next bucket: with cells 8 wide,
    // x = 0 and w = 8 ends in column 0.
    sp = {cell_index(r.x / g.cell_w), cell_index((r.x + r.w - 0.001f) / g.cell_w), cell_index(r.y / g.cell_h),
          cell_index((r.y + r.h - 0.001f) / g.cell_h)};
    // The range checks come first, so the area product works on small values and cannot overflow.
    const bool inside = r.w > 0 && r.h > 0 && sp.c0 >= 0 && sp.c0 <= cols - 1 && sp.c1 >= 0 && sp.c1 <= cols - 1 &&
                        sp.r0 >= 0 && sp.r0 <= rows - 1 && sp.r1 >= 0 && sp.r1 <= rows - 1 &&
                        (sp.c1 - sp.c0 + 1) * (sp.r1 - sp.r0 + 1) <= 64;
    if (!inside) {
      g.overflow.push_back(static_cast<std::uint32_t>(i));
      sp.c0 = -1;
      continue;
    }
    for (std::int64_t rr = sp.r0; rr <= sp.r1; ++rr)
      for (std::int64_t cc = sp.c0; cc <= sp.c1; ++cc) ++counts[static_cast<std::size_t>(rr * cols + cc)];
  }
  g.cell_start.assign(ncells + 1, 0);
  // Running sum: counts 2, 0, 3 give starts 0, 2, 2, 5, where the last is the total.
  for (std::size_t i = 0; i < ncells; ++i) g.cell_start[i + 1] = g.cell_start[i] + counts[i];
  g.cell_items.assign(g.cell_start[ncells], 0);
  // One write cursor per cell, advanced as items are placed; the closing total is left out.
  std::vector<std::uint32_t> fill(g.cell_start.begin(), g.cell_start.end() - 1);
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Span& sp = spans[i];
    if (sp.c0 < 0) continue;
    for (std::int64_t rr = sp.r0; rr <= sp.r1; ++rr)
      for (std::int64_t cc = sp.c0; cc <= sp.c1; ++cc)
        g.cell_items[fill[static_cast<std::size_t>(rr * cols + cc)]++] = static_cast<std::uint32_t>(i);
  }
  return g;
}

bool Candidates::next(std::uint32_t& out) {
  const bool has_c = ci_ > 0, has_o = oi_ > 0;
  if (!has_c && !has_o) return false;
  // Both lists ascend, so taking the larger tail gives descending order: cell {1, 4} with overflow
  // {2} yields 4, 2, 1. The build puts an index in only one list, so ties do not arise.
  if (has_c && (!has_o || cell_[ci_ - 1] > overflow_[oi_ - 1])) {
    out = cell_[--ci_];
  } else {
    out = overflow_[--oi_];
  }
  return true;
}

// The result holds views into g, so the grid must outlive it unchanged. A point outside the grid
// gets an empty cell but still searches the overflow list.
Candidates cell_candidates(const HitGrid& g, float x, float y) {
  const std::int64_t c = cell_index(x / g.cell_w), r = cell_index(y / g.cell_h);
  std::span<const std::uint32_t> cell;
  if (c >= 0 && c < static_cast<std::int64_t>(g.cols) && r >= 0 && r < static_cast<std::int64_t>(g.rows))
    cell = g.cell(static_cast<std::size_t>(r * g.cols + c));
  return Candidates(cell, g.overflow);
}

std::string rect_text(const Rect& r) {
  // Doubled braces are fmt's escape for literal ones.
  return fmt::format("Rect {{ x: {}, y: {}, w: {}, h: {} }}", num(r.x), num(r.y), num(r.w), num(r.h));
}

std::string region_text(const HitRegion& r) {
  return fmt::format("({}, {}, {}, {})", r.id, rect_text(r.rect), r.layer, r.on_all_layers ? "true" : "false");
}

std::string regions_text(std::span<const HitRegion> regions) {
  std::string out = "[";
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (i) out += ", ";
    out += region_text(regions[i]);
  }
  return out + "]";
}

}  // namespace ui::runtime::hit
