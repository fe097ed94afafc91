#pragma once
// Recursive-descent parser of the plain-text math language, with binary
// operators combined by precedence on two stacks. Errors are fixed phrases.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "md-parser/math/cursor.hpp"
#include "md-parser/math/node.hpp"

namespace md_parser::math {

// Deeper nesting fails with "Nesting too deep at position {}" instead of
// exhausting the stack. A chain of operators at one level is not nesting.
inline constexpr int kMaxNesting = 256;

// The whole formula: trims, rewrites symbols, reads "="-separated sides.
// The root is always a MathNode::Equation.
base::Result<MathNode> parse(std::string_view text);

base::Result<MathNode> parse_expression(MathCursor& cursor);
base::Result<MathNode> parse_unary(MathCursor& cursor);
base::Result<MathNode> parse_math_primary(MathCursor& cursor);
base::Result<MathNode> parse_list(MathCursor& cursor, char close, bool braces);

// 0 to 7, higher binds tighter; unknown spellings have level 0.
int operator_precedence(std::string_view op);

// Pops the right operand, the left operand and the operator, and pushes the
// binary node of the three.
void reduce_top(std::vector<MathNode>& operands, std::vector<std::string>& operators);

}  // namespace md_parser::math
