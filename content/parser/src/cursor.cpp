/*
 * Implements a reading position over UTF-8 text. Peeking, bumping and reading a word decode whole
 * characters, while literals, blanks and identifiers are matched byte by byte. A failed match
 * gives an empty value or false, but a broken precondition in subslice or slice ends the process.
 */
#include "parser/cursor.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "parser/text.hpp"

namespace parser {

namespace {

[[noreturn]] void broken(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// In UTF-8, the bytes after a character's first have the form 10xxxxxx, so a cut before one is
// refused. The index must not exceed the size; slice tests that first.
bool is_boundary(std::string_view s, std::uint64_t i) {
  if (i == 0 || i == s.size()) return true;
  return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

std::string ParseError::display() const {
  return fmt::format("parse error at pos {}: expected {}, found {}", pos, expected, found);
}

// The sub view must point into parent's own buffer; equal text stored elsewhere aborts. With a
// parent offset of 10, a sub starting 4 bytes in gets 14.
Cursor Cursor::subslice(std::string_view parent, std::string_view sub, std::uint64_t parent_offset) {
  const auto* p = parent.data();
  const auto* s = sub.data();
  if (s < p || s > p + parent.size()) broken("subslice must come from parent");
  return Cursor{sub, 0, parent_offset + static_cast<std::uint64_t>(s - p)};
}

std::optional<char32_t> Cursor::peek() const noexcept {
  if (at_end()) return std::nullopt;
  return decode_utf8(text, pos).ch;
}

std::optional<char32_t> Cursor::bump() noexcept {
  if (at_end()) return std::nullopt;
  const auto d = decode_utf8(text, pos);
  pos += d.len;
  return d.ch;
}

bool Cursor::starts_with(std::string_view lit) const noexcept { return rest().starts_with(lit); }

bool Cursor::eat(std::string_view lit) noexcept {
  if (!starts_with(lit)) return false;
  pos += lit.size();
  return true;
}

Cursor& Cursor::skip_blanks() noexcept {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return *this;
}

std::string_view Cursor::slice(std::uint64_t start, std::uint64_t end) const {
  if (start > end || end > text.size() || !is_boundary(text, start) || !is_boundary(text, end)) {
    broken("cursor slice out of range");
  }
  return text.substr(start, end - start);
}

// Leading blanks are consumed even when no word follows, so pos can move on an empty result.
std::optional<std::string_view> Cursor::word() noexcept {
  skip_blanks();
  const auto start = pos;
  while (!at_end()) {
    const auto d = decode_utf8(text, pos);
    if (is_white_space(d.ch)) break;
    pos += d.len;
  }
  if (pos == start) return std::nullopt;
  return text.substr(start, pos - start);
}

bool Cursor::rest_is_blank() const noexcept { return trim(rest()).empty(); }

std::optional<char32_t> Cursor::eat_ident_start() noexcept {
  if (at_end()) return std::nullopt;
  const char c = text[pos];
  if (!is_ident_start(static_cast<unsigned char>(c))) return std::nullopt;
  ++pos;
  return static_cast<char32_t>(c);
}

std::string_view Cursor::take_ident_rest() noexcept {
  const auto start = pos;
  while (!at_end() && is_ident_char(static_cast<unsigned char>(text[pos]))) {
    // A hyphen that begins an arrow ends the name: "a->b" and "a-->b" both stop after a. Without
    // the longer test, the second would yield "a-".
    if (text[pos] == '-') {
      const auto r = rest();
      if (r.starts_with("->") || r.starts_with("-->")) break;
    }
    ++pos;
  }
  return text.substr(start, pos - start);
}

}  // namespace parser
