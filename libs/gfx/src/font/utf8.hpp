#pragma once
// Small UTF-8 helpers for text runs: decoding by character, validity checks.
#include <cstdint>
#include <string>
#include <string_view>
#include "base/utf8.hpp"

namespace gfx::font::utf8 {

// Decodes the character at s[i] and moves i past it; a malformed sequence
// gives U+FFFD and consumes one byte.
inline char32_t next(std::string_view s, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

// Calls f(ch) for every character of s.
template <class F>
void for_each(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) f(next(s, i));
}

inline bool valid(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    if (next(s, i) == 0xFFFD && !(s.size() - at >= 3 && s.substr(at, 3) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

inline void append(std::string& out, char32_t c) {
  base::utf8::append(out, c);
}

// Every malformed sequence replaced by U+FFFD.
inline std::string replace_invalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each(s, [&](char32_t c) { append(out, c); });
  return out;
}

}  // namespace gfx::font::utf8
