#pragma once
// UTF-8 helpers shared by the lyric and word-time code: white space, trimming,
// cutting by characters, splitting into lines and words.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace state::text {

// Decoding and trimming are the base library's.
using base::utf8::decode_at;
using base::utf8::trim;
using base::utf8::trim_end;
using base::utf8::trim_start;

bool is_blank(std::string_view s) noexcept;

// The first `n` characters (scalar values) of `s`, or all of it.
std::string_view first_chars(std::string_view s, std::size_t n) noexcept;

// Cut at every line feed; a carriage return right before a line feed goes with it.
std::vector<std::string_view> split_lines(std::string_view s);

// Non-empty pieces between runs of Unicode white space.
std::vector<std::string_view> split_whitespace(std::string_view s);

}  // namespace state::text
