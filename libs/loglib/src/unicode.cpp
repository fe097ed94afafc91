#include "loglib/unicode.hpp"

#include <algorithm>
#include "base/utf8.hpp"

namespace loglib::detail {
namespace {

bool in_ranges(const CodeRange* table, std::size_t size, char32_t c) {
  const CodeRange* end = table + size;
  const CodeRange* it =
      std::upper_bound(table, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != table && c <= (it - 1)->last;
}

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_alphanumeric(char32_t c) { return in_ranges(k_alphanumeric, k_alphanumeric_size, c); }
bool is_white_space(char32_t c) { return in_ranges(k_white_space, k_white_space_size, c); }

Utf8Step decode_utf8(std::string_view s, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = at(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t width = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  char32_t cp = b0 & (0x7F >> width);
  for (std::size_t k = 1; k < width; ++k) {
    if (pos + k >= s.size()) return {0, k, false};
    const unsigned char b = at(pos + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : is_cont(b);
    if (!ok) return {0, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, width, true};
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const Utf8Step st = decode_utf8(s, i);
    if (st.valid) {
      out.append(s.substr(i, st.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += st.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  base::utf8::append(out, c);
}

bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const Utf8Step st = decode_utf8(s, i);
    if (!st.valid || !is_white_space(st.code_point)) return false;
    i += st.length;
  }
  return true;
}

}  // namespace loglib::detail
