#pragma once
// The few Unicode facts the logging library needs beyond base/utf8.hpp: text
// made valid by the standard replacement rule, and two character properties.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace loglib::detail {

struct CodeRange {
  char32_t first;
  char32_t last;
};

extern const CodeRange k_alphanumeric[];
extern const std::size_t k_alphanumeric_size;

// Alphabetic, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

// True when every character is white space (also for the empty text).
bool is_blank(std::string_view text);

}  // namespace loglib::detail
