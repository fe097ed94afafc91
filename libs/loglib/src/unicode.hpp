#pragma once
// The few Unicode facts the logging library needs: UTF-8 decoding with the
// standard replacement rule, and two character properties.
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
extern const CodeRange k_white_space[];
extern const std::size_t k_white_space_size;

// Alphabetic, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);
// Unicode White_Space.
bool is_white_space(char32_t c);

// One step of UTF-8 decoding at `pos`. A valid character gives its code point
// and length; an invalid or cut-off sequence gives `valid == false` and the
// length of its maximal valid prefix (at least 1), the unit that one U+FFFD
// replaces.
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Utf8Step decode_utf8(std::string_view bytes, std::size_t pos);

// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t c);

// True when every character is white space (also for the empty text).
bool is_blank(std::string_view text);

}  // namespace loglib::detail
