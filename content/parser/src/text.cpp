/*
 * Decodes, checks, counts, cuts and trims UTF-8 held in string views. The functions that read text
 * step through it by the length decode_utf8 returns, which is at least 1, so their loops also end
 * on malformed input. The trimming and cutting functions return views into the caller's text,
 * which must outlive them.
 */
#include "parser/text.hpp"
#include "base/utf8.hpp"

namespace parser {

Decoded decode_utf8(std::string_view s, std::size_t i) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c0 = b(i);
  if (c0 < 0x80) return {c0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong two-byte forms, so they fall through to the error branch,
  // as do stray continuation bytes and F5 to FF.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (i + len > s.size()) return {0xFFFD, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char c = b(i + k);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  // min catches overlong forms: E0 80 AF decodes to 0x2F, below the 0x800 that needs three bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

bool valid_utf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode_utf8(s, i);
    // A real U+FFFD in the text takes three bytes, so only length 1 marks a decoding failure.
    if (d.ch == 0xFFFD && d.len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += d.len;
  }
  return true;
}

std::size_t encoded_len(char32_t ch) noexcept {
  return ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
}

void append_utf8(std::string& out, char32_t ch) {
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
  base::utf8::append(out, ch);
}

std::size_t char_count(std::string_view s) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decode_utf8(s, i).len) ++n;
  return n;
}

std::string_view take_chars(std::string_view s, std::size_t n) noexcept {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += decode_utf8(s, i).len;
  return s.substr(0, i);
}

bool is_white_space(char32_t ch) noexcept {
  if (ch >= 0x09 && ch <= 0x0D) return true;
  if (ch >= 0x2000 && ch <= 0x200A) return true;
  switch (ch) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028:
    case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_start(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto d = decode_utf8(s, i);
    if (!is_white_space(d.ch)) break;
    i += d.len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) noexcept {
  // end moves past each character that is not white space, so inner blanks are kept and an
  // all-blank text gives an empty view.
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto d = decode_utf8(s, i);
    i += d.len;
    if (!is_white_space(d.ch)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

}  // namespace parser
