#pragma once
// MathML presentation markup of a formula, and the HTML span the markdown
// renderers put around it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "md-parser/math/node.hpp"

namespace md_parser::math {

// One line of MathML, no namespace attribute, lower-case names.
std::string write_mathml(const MathNode& node);
// The writer of a function node (name and arguments).
std::string write_mathml_node(std::string_view name, const std::vector<MathNode>& args);

// "<tag>escaped text</tag>"
std::string mathml_text_element(std::string_view tag, std::string_view text);
// "<tag a="v" ...>content</tag>"; attribute values are escaped, content is not.
std::string mathml_element(std::string_view tag,
                           const std::vector<std::pair<std::string_view, std::string_view>>& attributes,
                           std::string_view content);

// A name such as "f''" taken apart into "f" and 2: the base starts with an
// ASCII letter and holds only ASCII letters, digits and "_".
std::optional<std::pair<std::string_view, std::size_t>> split_trailing_primes(std::string_view name);

// The formula span (inline or block display), or the parser's error text.
base::Result<std::string> render_math_html(std::string_view formula, bool display_block);

}  // namespace md_parser::math
