#pragma once
// SVG path data ("M18 6L6 18M6 6l12 12") to a Path.
#include <string_view>

#include "base/error.hpp"
#include "gfx/path.hpp"

namespace gfx::svg {

// The whole path, or the first error; positions in messages count
// characters (not bytes) from 0. Blank data gives an empty path.
base::Result<Path> parse_path(std::string_view data);

}  // namespace gfx::svg
