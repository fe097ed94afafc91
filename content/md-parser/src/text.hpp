#pragma once
// UTF-8 helpers shared by the math language and the markdown parser.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace md_parser::text {

// Unicode White_Space.
bool is_white_space(char32_t c);

// Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);
std::string to_utf8(char32_t c);
// Appends the UTF-8 form of the characters [first, last).
void append_utf8(std::string& out, const char32_t* first, const char32_t* last);

// Decodes one character at `pos`; an invalid byte reads as U+FFFD of length 1.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length);

// Removes White_Space characters from both ends / from the start / from the end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace md_parser::text
