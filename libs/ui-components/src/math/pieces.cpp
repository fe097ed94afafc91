/*
 * Parses formulas into MathML text, maps operators and delimiters to display glyphs, splits primes
 * off identifiers and computes curve points for drawing. The functions keep no state and do not
 * call one another. A parse failure is handed back as the parser's own error.
 */
#include "ui-components/math/pieces.hpp"

#include <cmath>
#include <numbers>

#include "md-parser/math/mathml.hpp"
#include "md-parser/math/parser.hpp"
#include "md-parser/math/symbols.hpp"

namespace ui::math {

base::Result<std::string> parse_for_layout(std::string_view formula) {
  auto node = md_parser::math::parse(formula);
  if (!node) return std::unexpected(node.error());
  return md_parser::math::write_mathml(*node);
}

std::string_view symbol_for_name(std::string_view word) { return md_parser::math::symbol_for_name(word); }

std::string operator_glyph(std::string_view op) {
  // Caught before the general lookup so that a product shows as a middle dot.
  if (op == "*") return "\u00b7";
  return std::string(md_parser::math::operator_symbol(op));
}

// Counts apostrophes from the end, then checks what is left: "x''" gives {"x", 2}, while "'"
// alone, "x" and "2'" give nothing, because the base must be non-empty and start with an ASCII
// letter.
std::optional<std::pair<std::string, std::size_t>> split_primes(std::string_view ident) {
  std::size_t primes = 0;
  while (primes < ident.size() && ident[ident.size() - 1 - primes] == '\'') ++primes;
  if (primes == 0 || primes == ident.size()) return std::nullopt;
  const std::string_view base = ident.substr(0, ident.size() - primes);
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(base[0])) return std::nullopt;
  for (char c : base)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return std::nullopt;
  return std::pair{std::string(base), primes};
}

std::array<std::string_view, 3> delimiter_pieces(std::string_view d) {
  if (d == "(") return {"\u239b", "\u239c", "\u239d"};
  if (d == ")") return {"\u239e", "\u239f", "\u23a0"};
  if (d == "[") return {"\u23a1", "\u23a2", "\u23a3"};
  if (d == "]") return {"\u23a4", "\u23a5", "\u23a6"};
  if (d == "{") return {"\u23a7", "\u23a8", "\u23a9"};
  if (d == "}") return {"\u23ab", "\u23ac", "\u23ad"};
  if (d == "\u2016") return {"\u2016", "\u2016", "\u2016"};
  return {"\u2502", "\u2502", "\u2502"};
}

namespace draw {

// A full turn is 24 steps, so step 6 yields (cx, cy + ry). The 64-bit counter can pass the largest
// `last`; `first` above `last` yields no points.
std::vector<Point> arc_points(float cx, float rx, float cy, float ry, std::int32_t first, std::int32_t last) {
  std::vector<Point> out;
  for (std::int64_t i = first; i <= last; ++i) {
    const float theta = static_cast<float>(i) / 24.0f * 2.0f * std::numbers::pi_v<float>;
    out.emplace_back(cx + rx * std::cos(theta), cy + ry * std::sin(theta));
  }
  return out;
}

// Shears before scaling: with slant 0.2, scale 10 and origin 0, (1, 2) becomes (6, 20).
std::vector<Point> slant_points(const std::vector<Point>& points, float ox, float oy, float slant, float scale) {
  std::vector<Point> out;
  out.reserve(points.size());
  for (const auto& [x, y] : points) out.emplace_back(ox + (x - slant * y) * scale, oy + y * scale);
  return out;
}

}  // namespace draw

}  // namespace ui::math
