#pragma once
// The hit grid: a coarse index over the frame's laid-out nodes, buckets of
// about 8 × 4 cells (at most 64 × 64 buckets). A node that is empty, not
// wholly inside the viewport or covering more than 64 buckets goes to an
// overflow list that every query searches too. Candidates come out largest
// node index (topmost) first.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "gfx/geometry.hpp"

namespace ui::runtime::hit {

using gfx::Rect;

struct HitGrid {
  // The node indices of cell i (row by row, ascending) are
  // cell_items[cell_start[i] .. cell_start[i + 1]).
  std::vector<std::uint32_t> cell_start{0, 0};
  std::vector<std::uint32_t> cell_items;
  std::vector<std::uint32_t> overflow;
  std::uint32_t cols = 1, rows = 1;
  float cell_w = 8.0f, cell_h = 4.0f;

  [[nodiscard]] std::span<const std::uint32_t> cell(std::size_t i) const {
    return std::span(cell_items).subspan(cell_start[i], cell_start[i + 1] - cell_start[i]);
  }
};

HitGrid build_grid_from_rects(std::span<const Rect> rects, float width, float height);

template <class Node>
HitGrid build_grid(std::span<const Node> nodes, float width, float height) {
  std::vector<Rect> rects;
  rects.reserve(nodes.size());
  for (const auto& n : nodes) rects.push_back(n.rect);
  return build_grid_from_rects(rects, width, height);
}

// The indices of the cell under a point merged with the overflow list,
// descending, each once.
class Candidates {
public:
  Candidates(std::span<const std::uint32_t> cell, std::span<const std::uint32_t> overflow)
      : cell_(cell), overflow_(overflow), ci_(cell.size()), oi_(overflow.size()) {}
  bool next(std::uint32_t& out);

private:
  std::span<const std::uint32_t> cell_;
  std::span<const std::uint32_t> overflow_;
  std::size_t ci_, oi_;
};

Candidates cell_candidates(const HitGrid& grid, float x, float y);

// Left and top edges inside, right and bottom edges outside.
constexpr bool contains(const Rect& r, float x, float y) noexcept {
  return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// "Rect { x: 1.0, y: 2.5, w: 3.0, h: 4.0 }"
std::string rect_text(const Rect& r);

struct HitRegion {
  std::uint64_t id = 0;
  Rect rect;
  std::int32_t layer = 0;
  bool on_all_layers = false;
};
std::string region_text(const HitRegion& r);
std::string regions_text(std::span<const HitRegion> regions);

template <class Node>
std::vector<HitRegion> collect_regions(std::span<const Node> nodes) {
  std::vector<HitRegion> out;
  for (const auto& n : nodes)
    if (n.callbacks.value) out.push_back(HitRegion{n.id, n.rect, n.layer, n.on_all_layers != 0});
  return out;
}

}  // namespace ui::runtime::hit
