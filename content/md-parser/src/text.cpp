/*
 * Encodes, decodes and trims UTF-8 for the parser; everything forwards to base::utf8 except the
 * range overload of append_utf8, which encodes by itself in two passes.
 */
#include "md-parser/text.hpp"

#include "base/utf8.hpp"

namespace md_parser::text {

bool is_white_space(char32_t c) { return base::utf8::is_white_space(c); }

void append_utf8(std::string& out, char32_t c) {
  base::utf8::append(out, c);
}

void append_utf8(std::string& out, const char32_t* first, const char32_t* last) {
  std::size_t bytes = 0;
  // Sizes the output first so that the string grows once. These thresholds must match the branches
  // of the loop below: a smaller count would let it write past the end, a larger one would leave
  // zero bytes there.
  for (const char32_t* c = first; c != last; ++c) bytes += *c < 0x80 ? 1 : *c < 0x800 ? 2 : *c < 0x10000 ? 3 : 4;
  const std::size_t at = out.size();
  out.resize(at + bytes);
  // Taken after the resize, which may move the buffer.
  char* w = out.data() + at;
  for (const char32_t* p = first; p != last; ++p) {
    const char32_t c = *p;
    // For U+00E9 the second branch writes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
    if (c < 0x80) {
      *w++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *w++ = static_cast<char>(0xC0 | (c >> 6));
      *w++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *w++ = static_cast<char>(0xE0 | (c >> 12));
      *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *w++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *w++ = static_cast<char>(0xF0 | (c >> 18));
      *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *w++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

std::string to_utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  return base::utf8::decode_at(text, pos, length);
}

std::string_view trim_start(std::string_view text) { return base::utf8::trim_start(text); }
std::string_view trim_end(std::string_view text) { return base::utf8::trim_end(text); }
std::string_view trim(std::string_view text) { return base::utf8::trim(text); }

}  // namespace md_parser::text
