#pragma once
// Small text helpers shared by the request bodies and the file loaders.
#include <string_view>

namespace api {

// Removes leading and trailing white space (the Unicode White_Space set) from UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace api
