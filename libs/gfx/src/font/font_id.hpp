#pragma once
#include <cstdint>

namespace gfx::font {

// Index of a registered face; 0 is the monospace cell font.
using FontId = std::uint16_t;

}  // namespace gfx::font
