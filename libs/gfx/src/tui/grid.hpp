#pragma once
// A frame for the terminal: the scene resolved into cells, and which cells
// changed since the previous frame.
#include <cstdint>
#include <vector>

#include "gfx/cells.hpp"
#include "gfx/scene/scene.hpp"

namespace gfx::tui {

// cols x rows cells, all empty first (bg = the scene's background), then
// every draw item in paint order.
CellGrid render_cells(const scene::Scene& scene, std::uint16_t cols, std::uint16_t rows);

// Field by field; a NaN colour channel never compares equal.
bool cells_equal(const Cell& a, const Cell& b);

// 1 where a cell must be written again: changed cells, with wide characters
// and their continuation cells dragged along together.
std::vector<std::uint8_t> diff_rows(const CellGrid& previous, const CellGrid& next);

}  // namespace gfx::tui
