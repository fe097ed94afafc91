#pragma once
// Small text helpers shared by the request bodies and the file loaders.
#include <cstddef>
#include <string>
#include <string_view>

namespace api {

// Removes leading and trailing white space (the Unicode White_Space set) from UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with its control characters (line feeds, carriage returns, tabs,
// escapes, C1 codes) turned into spaces, when it has at most `limit`
// characters; else its first limit - 1 characters followed by "…" (only "…"
// for a limit of 0 and any text). Counts UTF-8 lead bytes, so it never splits
// a character.
std::string ellipsize(std::string_view text, std::size_t limit);

}  // namespace api
