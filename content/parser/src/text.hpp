#pragma once
// UTF-8 helpers shared by the parsers and their renderers. Decoding never
// fails: a byte that does not start a well-formed sequence reads as U+FFFD of
// length 1, so callers that only ever see checked text lose nothing.
#include <cstddef>
#include <string>
#include <string_view>

namespace parser {

struct Decoded {
  char32_t ch;
  std::size_t len;
};

// The character starting at byte i (i < s.size()).
Decoded decode_utf8(std::string_view s, std::size_t i) noexcept;
bool valid_utf8(std::string_view s) noexcept;
void append_utf8(std::string& out, char32_t ch);
std::size_t encoded_len(char32_t ch) noexcept;

// Number of code points.
std::size_t char_count(std::string_view s) noexcept;
// The first n code points of s (all of s when it has fewer).
std::string_view take_chars(std::string_view s, std::size_t n) noexcept;

// The Unicode White_Space property.
bool is_white_space(char32_t ch) noexcept;
std::string_view trim(std::string_view s) noexcept;
std::string_view trim_start(std::string_view s) noexcept;
std::string_view trim_end(std::string_view s) noexcept;

}  // namespace parser
