#pragma once
// UTF-8 helpers shared by the lyric and word-time code: white space, trimming,
// cutting by characters, splitting into lines and words.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace state::text {

// Decodes the character at `pos`; malformed bytes decode as U+FFFD of length 1.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) noexcept;

bool is_unicode_space(char32_t c) noexcept;

std::string_view trim_start(std::string_view s) noexcept;
std::string_view trim_end(std::string_view s) noexcept;
std::string_view trim(std::string_view s) noexcept;
bool is_blank(std::string_view s) noexcept;

// The first `n` characters (scalar values) of `s`, or all of it.
std::string_view first_chars(std::string_view s, std::size_t n) noexcept;

// Cut at every line feed; a carriage return right before a line feed goes with it.
std::vector<std::string_view> split_lines(std::string_view s);

// Non-empty pieces between runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view s);

}  // namespace state::text
