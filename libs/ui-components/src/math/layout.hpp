#pragma once
// Layout of math-language trees into boxes: rows, operators with their
// spacing, scripts, fractions, fences and stretchy delimiters, lists,
// matrices, and the function words (roots, big operators, integrals, limits,
// accents, fences).
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "md-parser/math/node.hpp"
#include "ui-components/math/box.hpp"

namespace ui::math::layout {

using md_parser::math::MathNode;

MathBox layout_row(const MathNode& node, float s);
MathBox layout_text(float s, std::string_view text, bool italic);
MathBox layout_identifier(float s, std::string_view display, std::string_view fallback);
MathBox kern(float w);
MathBox hbox(std::vector<MathBox> boxes);
// Children with (dx, baseline dy); dy negative above the composite's baseline.
MathBox pack(std::vector<std::tuple<MathBox, float, float>> parts);
MathBox layout_scripts(float s, MathBox base, std::optional<MathBox> sup, std::optional<MathBox> sub);
MathBox layout_list(const std::vector<MathNode>& nodes, float s);
MathBox layout_matrix(const std::vector<MathNode>& rows, float s);
MathBox layout_delimiter(float s, char32_t c, float content_height, float content_ascent, std::uint8_t side);
MathBox layout_fence(float s, char32_t open, char32_t close, MathBox content);
MathBox layout_apply(float s, MathBox name, const std::vector<MathNode>& args);
MathBox layout_fraction(float s, MathBox num, MathBox den);

std::vector<MathBox> layout_children(const std::vector<MathNode>& nodes, float s);
std::vector<std::vector<MathBox>> layout_matrix_rows(const std::vector<MathNode>& children, float s);
std::vector<float> matrix_column_widths(const std::vector<std::vector<MathBox>>& rows, std::size_t first,
                                        std::size_t last);

// Function words.
MathBox layout_math(std::string_view name, const std::vector<MathNode>& args, float s);
MathBox layout_limits(float s, MathBox nucleus, std::optional<MathBox> over, std::optional<MathBox> under);
MathBox layout_big_operator(float s, MathShape kind, const MathNode& lower, const MathNode& upper, const MathNode& body);
MathBox layout_sqrt(float s, MathBox radicand);
MathBox layout_root(float s, const MathNode& index, const MathNode& radicand);
MathBox layout_binom(float s, const MathNode& upper, const MathNode& lower);
MathBox layout_accent(float s, std::string_view word, MathBox base);

}  // namespace ui::math::layout
