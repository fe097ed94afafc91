#pragma once
// Words of the math language that stand for one Unicode character: Greek
// letters, big operators, relations, arrows and other symbols.
#include <string_view>

namespace md_parser::math {

// The character's UTF-8 text when `name` is a known symbol name (exact and
// case-sensitive), otherwise `name` itself. Never allocates.
std::string_view symbol_for_name(std::string_view name);

// How a binary operator is shown: the comparisons, arrows and logic words as
// their characters, a letter word as its symbol, anything else as it is.
// Callers add their own forms for "*" and ":=" first. Never allocates.
std::string_view operator_symbol(std::string_view op);

}  // namespace md_parser::math
