/*
 * Paints a scene into a flat cell grid through a sink that draws each resolved item as it arrives,
 * and compares two such grids to flag the cells to rewrite.
 */
#include "gfx/tui/grid.hpp"

#include "gfx/font/font.hpp"
#include "gfx/scene/resolve.hpp"

namespace gfx::tui {

namespace {

class CellSink final : public scene::DrawSink {
public:
  explicit CellSink(cells::GridRef grid) : grid_(grid) {}
  void draw(scene::DrawItem& item, const scene::ClipEntry& clip) override {
    cells::draw_item(item, clip, grid_);
    if (auto* p = std::get_if<scene::item::Polygons>(&item)) p->polygons.clear();
  }

private:
  cells::GridRef grid_;
};

}  // namespace

CellGrid render_cells(const scene::Scene& scene, std::uint16_t cols, std::uint16_t rows) {
  Cell empty;
  empty.bg = scene.background;
  CellGrid grid(static_cast<std::size_t>(cols) * rows, empty);
  // With zero columns or rows there is nothing to draw into, so the scene is not resolved.
  if (grid.empty()) return grid;
  CellSink sink(cells::GridRef{grid, cols, rows});
  scene::resolve(scene, scene::Rect{0, 0, static_cast<float>(cols), static_cast<float>(rows)}, 0.2f, sink);
  return grid;
}

bool cells_equal(const Cell& a, const Cell& b) {
  return a.ch == b.ch && a.fg == b.fg && a.bg == b.bg && a.bold == b.bold && a.italic == b.italic &&
         a.underline == b.underline && a.style4 == b.style4 && a.size == b.size && a.font == b.font;
}

std::vector<std::uint8_t> diff_rows(const CellGrid& previous, const CellGrid& next) {
  const std::size_t n = std::min(previous.size(), next.size());
  std::vector<std::uint8_t> flags(n);
  for (std::size_t i = 0; i < n; ++i) flags[i] = !cells_equal(previous[i], next[i]);
  // The loop below starts at 1 because it looks back at k - 1, so cell 0 flags its second half
  // here.
  if (n > 1 && flags[0] && font::cell_width(next[0].ch) == 2) flags[1] = 1;
  for (std::size_t k = 1; k < n; ++k) {
    if (!flags[k]) continue;
    // For a wide character in cells 4 and 5, a change in 5 alone flags 4 here; a change in 4 flags
    // 5 below.
    if (next[k].ch == 0) flags[k - 1] = 1;
    if (font::cell_width(next[k].ch) == 2 && k + 1 < n) flags[k + 1] = 1;
  }
  return flags;
}

}  // namespace gfx::tui
