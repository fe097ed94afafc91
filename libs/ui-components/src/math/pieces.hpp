#pragma once
// Small pieces of the formula typesetter: the formula as element markup,
// display glyphs of operators, primes split off identifiers, the stacked
// pieces of tall delimiters, and two point generators of the drawing code.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace ui::math {

// The formula written as MathML element markup, or the parser's message.
base::Result<std::string> parse_for_layout(std::string_view formula);
// The display symbol of a known name, or the name itself.
std::string_view symbol_for_name(std::string_view word);

std::string operator_glyph(std::string_view op);
// An identifier followed by apostrophes: its base and the prime count.
std::optional<std::pair<std::string, std::size_t>> split_primes(std::string_view ident);
// Top, middle and bottom piece of a delimiter taller than one line.
std::array<std::string_view, 3> delimiter_pieces(std::string_view delimiter);

namespace draw {

using Point = std::pair<float, float>;
// Points at 15° steps from step `first` to `last` (both included).
std::vector<Point> arc_points(float cx, float rx, float cy, float ry, std::int32_t first, std::int32_t last);
std::vector<Point> slant_points(const std::vector<Point>& points, float ox, float oy, float slant, float scale);

}  // namespace draw

}  // namespace ui::math
