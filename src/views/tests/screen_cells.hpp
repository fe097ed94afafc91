#pragma once
// Where a text stands in a frame drawn as terminal cells (one line per row).
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "gfx/geometry.hpp"

namespace screen_cells {

// The cell a text starts at, in cells from the top left; columns count
// characters, not bytes.
inline std::optional<gfx::Vec2> cell_of(const std::string& screen, std::string_view text) {
  std::size_t line_start = 0;
  for (float row = 0; line_start < screen.size(); ++row) {
    std::size_t line_end = screen.find('\n', line_start);
    if (line_end == std::string::npos) line_end = screen.size();
    const std::string_view line(screen.data() + line_start, line_end - line_start);
    if (const auto at = line.find(text); at != std::string_view::npos) {
      return gfx::Vec2{static_cast<float>(base::utf8::count(line.substr(0, at))), row};
    }
    line_start = line_end + 1;
  }
  return std::nullopt;
}

}  // namespace screen_cells
