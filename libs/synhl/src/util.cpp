/*
 * Decodes UTF-8 one character at a time and builds validity checks and Unicode trimming on that
 * decoder, next to byte-level counting and ASCII trimming. decode_at moves its index forward by at
 * least one byte even on bad input, and the loops that call it rely on this to end.
 */
#include "synhl/util.hpp"

#include "base/utf8.hpp"
#include "loglib/unicode.hpp"

namespace synhl::util {

// Needs i < s.size(). The bytes E2 82 AC give U+20AC and move i by 3; a malformed, cut-off,
// overlong or surrogate sequence gives U+FFFD and moves i by 1.
char32_t decode_at(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  int n = 0;
  char32_t cp = 0;
  if (c < 0x80) {
    ++i;
    return c;
  } else if ((c >> 5) == 6) {
    n = 1;
    cp = c & 0x1F;
  } else if ((c >> 4) == 14) {
    n = 2;
    cp = c & 0x0F;
  } else if ((c >> 3) == 30) {
    n = 3;
    cp = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(n) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b >> 6) != 2) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += n + 1;
  return cp;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t before = i;
    const char32_t c = decode_at(s, i);
    // A real U+FFFD in the text takes three bytes, so a step of only one byte marks a decoding
    // failure.
    if (c == 0xFFFD && i == before + 1 && static_cast<unsigned char>(s[before]) >= 0x80) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) { return loglib::detail::utf8_lossy(s); }

// Counts the bytes that aren't continuation bytes, so a two-byte character counts once; nothing is
// validated.
std::uint64_t char_count(std::string_view s) {
  std::uint64_t n = 0;
  for (char c : s) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

bool is_unicode_space(char32_t c) { return base::utf8::is_white_space(c); }

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_unicode_space(decode_at(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  // Walk forward, remembering the end of the last non-space character.
  std::size_t i = 0, end = 0;
  while (i < s.size()) {
    const char32_t c = decode_at(s, i);
    if (!is_unicode_space(c)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= 9 && s.front() <= 13))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= 9 && s.back() <= 13))) s.remove_suffix(1);
  return s;
}

bool is_alnum(char32_t c) { return loglib::detail::is_alphanumeric(c); }

}  // namespace synhl::util
