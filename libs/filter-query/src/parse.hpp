#pragma once
// Recursive-descent parser of the filter-query language, one function per
// precedence level (or, and, unary), over a byte position into UTF-8 text.
// Unfinished input is accepted: a trailing "and"/"or" is ignored, a
// comparison whose value is missing at the end becomes Incomplete, and an
// unterminated quoted text runs to the end.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "filter-query/expr.hpp"

namespace filter_query {

// Each "(", "not" and "!" opens one level; the one past this fails with
// "shallower nesting" instead of exhausting the stack.
inline constexpr std::size_t kMaxNesting = 256;

struct Parser {
  std::string_view text;
  std::size_t pos = 0;
  std::size_t depth = 0;
};

template <class T>
using ParseResult = std::expected<T, FilterParseError>;

struct SpannedExpr {
  FilterExpr expr;
  std::size_t start;
  std::size_t end;
};

// The whole text as one expression; anything left over is an error.
ParseResult<SpannedExpr> parse_query(Parser& p);
ParseResult<FilterExpr> parse_or(Parser& p);
ParseResult<FilterExpr> parse_and(Parser& p);
ParseResult<FilterExpr> parse_unary(Parser& p);
ParseResult<FilterValue> parse_value(Parser& p, bool in_list);
// The parser stands on an apostrophe or a double quote.
std::string parse_quoted(Parser& p);

// parse_query from position 0, returning only the expression.
ParseResult<FilterExpr> parse_filter(std::string_view text);

}  // namespace filter_query
