#include "encoding/utf8.hpp"

#include <fmt/format.h>

namespace encoding::detail {
namespace {

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

struct Step {
  bool ok;
  std::size_t length;                // bytes of the character, or of the bad prefix
  std::optional<std::size_t> bad;    // invalid sequence length; empty when cut off
  char32_t cp;
};

Step step(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = at(i);
  if (b0 < 0x80) return {true, 1, std::nullopt, b0};
  std::size_t width = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {false, 1, 1, 0};
  }
  char32_t cp = b0 & (0x7F >> width);
  for (std::size_t k = 1; k < width; ++k) {
    if (i + k >= s.size()) return {false, k, std::nullopt, 0};
    const unsigned char b = at(i + k);
    if (k == 1 ? (b < lo || b > hi) : !is_cont(b)) return {false, k, k, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {true, width, std::nullopt, cp};
}

}  // namespace

std::optional<Utf8Error> validate_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step(s, i);
    if (!st.ok) return Utf8Error{i, st.bad};
    i += st.length;
  }
  return std::nullopt;
}

std::string describe(const Utf8Error& e) {
  if (e.length) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *e.length, e.index);
  return fmt::format("incomplete utf-8 byte sequence from index {}", e.index);
}

char32_t next_code_point(std::string_view s, std::size_t pos, std::size_t& length) {
  const Step st = step(s, pos);
  if (!st.ok) {
    length = 1;
    return 0xFFFD;
  }
  length = st.length;
  return st.cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace encoding::detail
