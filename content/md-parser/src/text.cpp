#include "md-parser/text.hpp"

#include "encoding/utf8.hpp"
#include "base/utf8.hpp"

namespace md_parser::text {

bool is_white_space(char32_t c) { return encoding::detail::is_white_space(c); }

void append_utf8(std::string& out, char32_t c) {
  base::utf8::append(out, c);
}

void append_utf8(std::string& out, const char32_t* first, const char32_t* last) {
  std::size_t bytes = 0;
  for (const char32_t* c = first; c != last; ++c) bytes += *c < 0x80 ? 1 : *c < 0x800 ? 2 : *c < 0x10000 ? 3 : 4;
  const std::size_t at = out.size();
  out.resize(at + bytes);
  char* w = out.data() + at;
  for (const char32_t* p = first; p != last; ++p) {
    const char32_t c = *p;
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
  return encoding::detail::next_code_point(text, pos, length);
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, i, len))) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward so that invalid bytes are read the same way as everywhere else.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    const char32_t c = decode_at(text, i, len);
    i += len;
    if (!is_white_space(c)) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace md_parser::text
