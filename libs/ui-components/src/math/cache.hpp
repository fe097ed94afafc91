#pragma once
// The entry point of formula typesetting: formula text in, drawn outlines
// and size out, through a per-thread cache of the 64 most recently used
// formulas.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui-components/math/font.hpp"

namespace ui::math {

struct MathRender {
  std::vector<font::Contour> contours;  // ems, origin at the top-left corner
  float width = 0.1f, height = 0.1f;    // each at least 0.1
  bool ok = false;                      // false: the source text was typeset instead
};
using RenderRef = std::shared_ptr<const MathRender>;

inline constexpr std::size_t formula_cache_capacity = 64;

RenderRef layout_cached(std::string_view text);
RenderRef formula_layout(std::string_view text);
// Width and height in layout units at a scale limited to 0.75 … 8.
std::pair<float, float> formula_size(std::string_view text, float scale);

// Layouts made on this thread (misses of the cache), for tests.
std::uint64_t formula_layouts_made();

}  // namespace ui::math
