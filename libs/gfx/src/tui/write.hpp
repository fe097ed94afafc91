#pragma once
// The write pass of one terminal frame: cursor moves, attributes, 24-bit
// colours and characters for the cells that changed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gfx/cells.hpp"

namespace gfx::tui {

// Which cells to write: all of them when there is no previous grid or its
// size differs, else the changed ones (diff_rows).
std::vector<std::uint8_t> dirty_cells(const CellGrid* previous, std::uint32_t previous_cols, const CellGrid& next,
                                      std::uint32_t cols);

// The bytes of one write pass over the dirty cells; empty when none is dirty.
// Control characters are written as U+FFFD so that text from outside cannot
// drive the terminal.
std::string write_cells(const CellGrid& cells, std::uint32_t cols, const std::vector<std::uint8_t>& dirty);

}  // namespace gfx::tui
