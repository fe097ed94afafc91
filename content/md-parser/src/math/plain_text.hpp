#pragma once
// One line of Unicode text for a formula: symbols as characters, simple
// scripts as script characters, compact linear forms for the rest.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "md-parser/math/node.hpp"

namespace md_parser::math {

enum class ScriptDirection { Subscript, Superscript };

// The plain text of a formula, or the parser's error text unchanged.
base::Result<std::string> parse_for_layout(std::string_view text);

std::string write_plain_text(const MathNode& node);

std::optional<char32_t> script_char(char32_t c, ScriptDirection direction);
std::string write_script_text(const MathNode& base, const MathNode& script, ScriptDirection direction);
std::string write_big_operator_text(std::string_view op, const MathNode& lower, const MathNode* upper,
                                    const MathNode& body);
std::string superscript_fallback_text(const MathNode& node);
std::string fraction_operand_text(const MathNode& node);
std::string sqrt_text(const MathNode& node);
std::string join_plain_text(const std::vector<MathNode>& nodes);

}  // namespace md_parser::math
