#pragma once
// UTF-8 walking shared by every layer: encoding one code point, decoding one
// at a position, checking a text, the Unicode White_Space set and trimming by
// it, and the byte walks that step over whole characters without decoding
// them. A well-formed character is one of the standard's byte sequences: no
// overlong form, no surrogate, nothing above U+10FFFF.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace base::utf8 {

inline void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A byte that continues a character (10xxxxxx).
constexpr bool is_continuation(char byte) noexcept { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// One step of decoding at a position.
struct Step {
  char32_t code_point = 0xFFFD;  // U+FFFD when not valid
  // The character's bytes; when not valid, those of the longest start of a
  // well-formed sequence there (at least 1): the unit one U+FFFD replaces
  // under the standard's replacement rule.
  std::size_t length = 1;
  bool valid = false;
  bool cut_short = false;  // not valid only because the text ends inside the sequence
};

constexpr Step step_at(std::string_view s, std::size_t pos) noexcept {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = at(pos);
  if (b0 < 0x80) return {b0, 1, true, false};
  std::size_t width = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {};
  }
  char32_t cp = b0 & (0x7F >> width);
  for (std::size_t k = 1; k < width; ++k) {
    if (pos + k >= s.size()) return {0xFFFD, k, false, true};
    const unsigned char b = at(pos + k);
    if (k == 1 ? (b < lo || b > hi) : !is_continuation(static_cast<char>(b))) return {0xFFFD, k, false, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, width, true, false};
}

// Decodes the character at `pos`; a byte that starts no well-formed character
// decodes as U+FFFD of length 1, so a walk never skips a good byte.
constexpr char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) noexcept {
  const Step st = step_at(s, pos);
  len = st.valid ? st.length : 1;
  return st.code_point;
}

// Decodes the character at s[i] and moves i past it, as decode_at does.
constexpr char32_t next(std::string_view s, std::size_t& i) noexcept {
  std::size_t len = 1;
  const char32_t c = decode_at(s, i, len);
  i += len;
  return c;
}

// Calls f(c) for every character of s, as `next` decodes them.
template <class F>
constexpr void for_each(std::string_view s, F&& f) {
  for (std::size_t i = 0; i < s.size();) f(next(s, i));
}

inline std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for_each(s, [&](char32_t c) { out.push_back(c); });
  return out;
}

inline std::string encode(const char32_t* chars, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) append(out, chars[i]);
  return out;
}

// Every character well formed.
constexpr bool valid(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const Step st = step_at(s, i);
    if (!st.valid) return false;
    i += st.length;
  }
  return true;
}

// Every byte that starts no well-formed character replaced by U+FFFD.
inline std::string replace_invalid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each(s, [&](char32_t c) { append(out, c); });
  return out;
}

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

inline std::string_view trim_start(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

inline std::string_view trim_end(std::string_view s) noexcept {
  std::size_t end = 0;  // one past the last character that is not white space
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = 0;
    const char32_t c = decode_at(s, i, len);
    i += len;
    if (!is_white_space(c)) end = i;
  }
  return s.substr(0, end);
}

inline std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

// ---- byte walks -------------------------------------------------------------
// These find characters by their first bytes alone, without checking them:
// every byte that is not a continuation byte starts one.

// The characters of the text, counted by the bytes that start one.
constexpr std::size_t count(std::string_view s) noexcept {
  std::size_t n = 0;
  for (const char b : s) n += is_continuation(b) ? 0 : 1;
  return n;
}

// Whether a character starts at byte i; the two ends of the text count as starts.
constexpr bool is_boundary(std::string_view s, std::size_t i) noexcept {
  return i == 0 || i >= s.size() || !is_continuation(s[i]);
}

// Where the character after the one at byte i starts (the end of the text at the latest).
constexpr std::size_t next_boundary(std::string_view s, std::size_t i) noexcept {
  if (i >= s.size()) return s.size();
  ++i;
  while (i < s.size() && is_continuation(s[i])) ++i;
  return i;
}

// Where the character holding byte i starts, not before `floor`.
constexpr std::size_t char_start(std::string_view s, std::size_t i, std::size_t floor = 0) noexcept {
  while (i > floor && i < s.size() && is_continuation(s[i])) --i;
  return i;
}

}  // namespace base::utf8
