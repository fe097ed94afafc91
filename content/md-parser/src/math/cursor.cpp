/*
 * Reads the small pieces of the math grammar straight off the UTF-8 text. Each reader moves the
 * caller's cursor past what it took and returns an owned string. Letter, digit and space tests
 * accept ASCII only, while peek and advance handle one whole decoded character. Symbol rewriting
 * has to come before a cursor is made, since the readers look for the ASCII spellings it produces.
 */
#include "md-parser/math/cursor.hpp"

#include <array>
#include <utility>

#include "md-parser/text.hpp"

namespace md_parser::math {

std::optional<char32_t> MathCursor::peek() const {
  if (pos >= text.size()) return std::nullopt;
  std::size_t len = 0;
  return text::decode_at(text, pos, len);
}

void MathCursor::advance() {
  if (pos >= text.size()) return;
  std::size_t len = 0;
  text::decode_at(text, pos, len);
  pos += len;
}

bool is_letter(char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_math_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }

namespace {
// The cast keeps bytes of 0x80 and above from sign-extending into huge values where char is
// signed.
bool byte_is(const MathCursor& c, std::size_t at, bool (*test)(char32_t)) {
  return at < c.text.size() && test(static_cast<unsigned char>(c.text[at]));
}
bool is_ident_char(char32_t c) { return is_letter(c) || is_digit(c) || c == U'\''; }
bool is_alnum(char32_t c) { return is_letter(c) || is_digit(c); }
}  // namespace

void skip_whitespace(MathCursor& cursor) {
  while (byte_is(cursor, cursor.pos, is_math_space)) ++cursor.pos;
}

// Primes join the name only before its first underscore. An underscore is taken only with a letter
// or digit behind it: "x_12" is one name, but "x_{i}" gives "x" and leaves "_" to be read as an
// operator.
std::string read_identifier(MathCursor& cursor) {
  const std::size_t start = cursor.pos;
  ++cursor.pos;  // the letter
  while (byte_is(cursor, cursor.pos, is_ident_char)) ++cursor.pos;
  while (cursor.at('_') && byte_is(cursor, cursor.pos + 1, is_alnum)) {
    cursor.pos += 2;
    while (byte_is(cursor, cursor.pos, is_alnum)) ++cursor.pos;
  }
  return std::string(cursor.text.substr(start, cursor.pos - start));
}

std::string read_number(MathCursor& cursor) {
  const std::size_t start = cursor.pos;
  while (byte_is(cursor, cursor.pos, is_digit)) ++cursor.pos;
  if (cursor.at('.')) {
    ++cursor.pos;
    while (byte_is(cursor, cursor.pos, is_digit)) ++cursor.pos;
  }
  return std::string(cursor.text.substr(start, cursor.pos - start));
}

std::string read_word(MathCursor& cursor) {
  const std::size_t start = cursor.pos;
  while (byte_is(cursor, cursor.pos, is_letter)) ++cursor.pos;
  return std::string(cursor.text.substr(start, cursor.pos - start));
}

std::optional<std::string> read_affix_operator(MathCursor& cursor, Affix mode) {
  const std::string_view rest = cursor.text.substr(cursor.pos);
  if (mode == Affix::Prefix) {
    if (rest.starts_with('-')) {
      ++cursor.pos;
      return "-";
    }
    // The whole letter run must equal "not"; for "nothing" the position goes back so that it can
    // be read as a name.
    const std::size_t mark = cursor.pos;
    if (read_word(cursor) == "not") return "not";
    cursor.pos = mark;
    for (const std::string_view op : {"!", "++"}) {
      if (rest.starts_with(op)) {
        cursor.pos += op.size();
        return std::string(op);
      }
    }
    return std::nullopt;
  }
  // No whitespace is skipped first, so a postfix operator must touch its operand.
  for (const std::string_view op : {"!", "++", "--", "'"}) {
    if (rest.starts_with(op)) {
      cursor.pos += op.size();
      return std::string(op);
    }
  }
  return std::nullopt;
}

std::string rewrite_symbols(std::string_view input) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kRewrites{{
      {"\u2192", "->"},
      {"\u27FA", "Leftrightarrow"},
      {"\u21D2", "Rightarrow"},
      {"\u21D4", "Leftrightarrow"},
      {"\u21D0", "Leftarrow"},
      {"\u2264", "<="},
      {"\u2265", ">="},
      {"\u2260", "!="},
      {"\u2261", "equiv"},
  }};
  std::string s(input);
  for (const auto& [from, to] : kRewrites) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    // For "a≤b", the three-byte symbol is hit at 1, "a<=" is written and the search resumes at 4;
    // the tail "b" is appended after the loop.
    for (std::size_t hit; (hit = s.find(from, i)) != std::string::npos; i = hit + from.size()) {
      out.append(s, i, hit - i);
      out.append(to);
    }
    out.append(s, i);
    s = std::move(out);
  }
  return s;
}

}  // namespace md_parser::math
