#pragma once
// The terminal's picture of a frame: a grid of character cells, and the
// writers that put each resolved draw item into it. One unit of the scene is
// one cell; a cell is about twice as tall as wide, so images take two
// vertical samples per cell (upper half block).
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/font/font_id.hpp"
#include "gfx/raster/clip.hpp"
#include "gfx/scene/geometry.hpp"
#include "gfx/scene/resolve.hpp"

namespace gfx {

struct Cell {
  std::uint32_t ch = U' ';  // 0: right half of the wide character to the left
  float size = 1.0f;
  font::FontId font = 0;
  std::uint8_t bold = 0, italic = 0, underline = 0, style4 = 0;
  scene::Color fg{1, 1, 1, 1};
  scene::Color bg;
};

// Row-major, cols x rows; the owner keeps cols and rows beside it.
using CellGrid = std::vector<Cell>;

}  // namespace gfx

namespace gfx::cells {

// The grid with its size, as the writers take it.
struct GridRef {
  CellGrid& cells;
  std::uint32_t cols = 0, rows = 0;
  Cell& at(std::uint32_t c, std::uint32_t r) { return cells[static_cast<std::size_t>(r) * cols + c]; }
};

// Writes one resolved item, limited by its clip rectangle and clip paths.
void draw_item(const scene::DrawItem& item, const scene::ClipEntry& clip, GridRef grid);

// Opaque colours clear the cells to spaces in the colour; translucent ones
// tint foreground and background.
void fill_rect(GridRef grid, scene::Rect rect, scene::Color colour, const raster::ClipSpans* spans);
// Box-drawing outline; nothing unless at least two columns and two rows.
void stroke_rect(GridRef grid, scene::Rect rect, scene::Color colour, bool rounded, scene::Rect clip,
                 const raster::ClipSpans* spans);
// Tints the background of columns [start, end) of a row.
void fill_span(GridRef grid, std::int32_t row, float start, float end, scene::Color colour,
               const raster::ClipSpans* spans);

// One line per row: the characters without continuation cells, trailing
// white space removed. cols must be at least 1.
std::string to_text(const CellGrid& grid, std::uint32_t cols);

}  // namespace gfx::cells
