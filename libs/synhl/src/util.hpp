#pragma once
// Small text helpers shared by the highlighter's parts.
#include <cstdint>
#include <string>
#include <string_view>

namespace synhl::util {

bool valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view s);
// Number of characters (UTF-8 lead bytes) in `s`.
std::uint64_t char_count(std::string_view s);
bool is_unicode_space(char32_t c);
// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_ascii(std::string_view s);
// Decodes one character at `i` (U+FFFD for a bad byte), advancing `i`.
char32_t decode_at(std::string_view s, std::size_t& i);
bool is_alnum(char32_t c);

}  // namespace synhl::util
