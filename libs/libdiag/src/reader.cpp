/*
 * Reads source text for parsers, either a line at a time or byte by byte, with both styles sharing
 * the one offset `pos`. Looking at a line or statement leaves `pos` alone, so a caller advances by
 * handing the returned Line to `consume`. The readers that take a byte, word, number or literal
 * move `pos` only when they succeed, which lets a caller try another form at the same place.
 * Returned views point into `src`, so the source text must outlive them.
 */
#include "libdiag/reader.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "parser/text.hpp"

namespace libdiag {

namespace {

// A byte shown as a character between apostrophes.
std::string quoted_byte(unsigned char b) {
  std::string s = "'";
  parser::append_utf8(s, b);
  s += '\'';
  return s;
}

// Bytes of the source shown as text, whatever they hold.
std::string lossy(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    // The text may be cut in the middle of a character, so it is decoded and encoded again piece
    // by piece instead of being copied raw into a message.
    const auto d = parser::decode_utf8(s, i);
    parser::append_utf8(out, d.ch);
    i += d.len;
  }
  return out;
}

bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Each double quote flips the state and a backslash has no special meaning here. For `a "x#y" # z`
// the first `#` is skipped and the result is `a "x#y" `, with its trailing blank. An unclosed
// quote hides comment markers up to the end of the line.
std::string_view strip_comment(std::string_view line) noexcept {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '#' || (c == '/' && i + 1 < line.size() && line[i + 1] == '/'))) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Uses the same quote rule as `strip_comment`. The offset counts from the start of `text`, not
// from the start of the source.
std::optional<std::size_t> find_label_colon(std::string_view text) noexcept {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == ':' && !quoted) return i;
  }
  return std::nullopt;
}

std::string parse_label(std::string_view text) {
  const auto t = parser::trim(text);
  // The size test keeps a lone quote character from serving as both the opening and the closing
  // one; it is returned as it stands.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    const auto inner = t.substr(1, t.size() - 2);
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
      // Only backslash-n is translated. Any other backslash, including one at the very end, is
      // copied through.
      if (inner[i] == '\\' && i + 1 < inner.size() && inner[i + 1] == 'n') {
        out += '\n';
        ++i;
      } else {
        out += inner[i];
      }
    }
    return out;
  }
  return std::string(t);
}

std::optional<std::string> parse_path(parser::Cursor& c) {
  auto read_ident = [&c]() -> std::optional<std::string_view> {
    const auto start = c.pos;
    if (!c.eat_ident_start()) return std::nullopt;
    c.take_ident_rest();
    return c.slice(start, c.pos);
  };
  const auto first = read_ident();
  if (!first) return std::nullopt;
  std::string path(*first);
  for (;;) {
    // Blanks and a dot belong to the path only if an identifier follows, so the cursor can return
    // to this mark. For `a . b .` the result is `a.b` and the cursor rests right after `b`.
    const auto mark = c.pos;
    c.skip_blanks();
    if (!c.eat(".")) {
      c.pos = mark;
      return path;
    }
    c.skip_blanks();
    const auto next = read_ident();
    if (!next) {
      c.pos = mark;
      return path;
    }
    path += '.';
    path += *next;
  }
}

bool is_keyword_at_start(std::string_view statement, std::string_view keyword) noexcept {
  if (!statement.starts_with(keyword)) return false;
  if (statement.size() == keyword.size()) return true;
  // The next character must end the word: `note:` matches the keyword `note`, while `notes` does
  // not.
  const char c = statement[keyword.size()];
  return c == '\t' || c == ' ' || c == '"' || c == ':' || c == '{';
}

ParseResult<Line> DiagramReader::next_line() const {
  // Clamping keeps `substr` from throwing when `pos` lies past the end. At the end the result is
  // an empty line whose `next` equals its `start`, so loops must test `at_end` to stop.
  const auto start = std::min<std::uint64_t>(pos, src.size());
  auto end = start;
  while (end < src.size() && src[end] != '\n' && src[end] != '\r') ++end;
  auto next = end;
  if (next < src.size()) {
    // A "\r\n" pair counts as one break. For "ab\r\ncd" read from 0, the text is "ab" and `next`
    // is 4.
    if (src[next] == '\r' && next + 1 < src.size() && src[next + 1] == '\n') next += 2;
    else next += 1;
  }
  const auto text = src.substr(start, end - start);
  // The error offset is the start of the line, not the position of the bad byte.
  if (!parser::valid_utf8(text)) return parse_fail("utf-8 text", "invalid bytes", start);
  return Line{text, start, next};
}

ParseResult<Statement> DiagramReader::next_statement() const {
  auto line = next_line();
  if (!line) return std::unexpected(line.error());
  return Statement{parser::trim(strip_comment(line->text)), *line};
}

ParseResult<void> DiagramReader::skip_blank_lines() {
  while (!at_end()) {
    auto line = next_line();
    if (!line) return std::unexpected(line.error());
    // The line holding a statement is left unconsumed, so the following `next_statement` call
    // returns it.
    if (!parser::trim(strip_comment(line->text)).empty()) return {};
    consume(*line);
  }
  return {};
}

std::string DiagramReader::found_here() const {
  if (at_end()) return "end of input";
  return quoted_byte(static_cast<unsigned char>(src[pos]));
}

ParseResult<char> DiagramReader::peek_byte() const {
  if (at_end()) return parse_fail("character", "end of input", pos);
  return src[pos];
}

void DiagramReader::skip_white_space() noexcept {
  while (!at_end() && is_ascii_ws(src[pos])) ++pos;
}

ParseResult<void> DiagramReader::white_space1() {
  if (at_end() || !is_ascii_ws(src[pos])) return parse_fail("whitespace", found_here(), pos);
  skip_white_space();
  return {};
}

ParseResult<void> DiagramReader::space_or_tab1() {
  // Line breaks do not count here, unlike in `white_space1`, so this cannot run on into the next
  // line.
  if (at_end() || (src[pos] != ' ' && src[pos] != '\t')) return parse_fail("space or tab", found_here(), pos);
  while (!at_end() && (src[pos] == ' ' || src[pos] == '\t')) ++pos;
  return {};
}

ParseResult<void> DiagramReader::line_break() {
  if (starts_with("\r\n")) {
    pos += 2;
    return {};
  }
  if (starts_with("\n")) {
    pos += 1;
    return {};
  }
  return parse_fail("newline", found_here(), pos);
}

ParseResult<std::string_view> DiagramReader::identifier() {
  const auto start = pos;
  // The first character must be a letter; digits and underscores are accepted only after it.
  if (at_end() || !is_alpha(src[pos])) return parse_fail("identifier", found_here(), start);
  auto end = pos + 1;
  while (end < src.size() && (is_alpha(src[end]) || is_digit(src[end]) || src[end] == '_')) ++end;
  pos = end;
  return src.substr(start, end - start);
}

ParseResult<DiagramReader::Integer> DiagramReader::integer() {
  const auto start = pos;
  auto at = pos;
  const bool negative = at < src.size() && src[at] == '-';
  if (negative) ++at;
  if (at >= src.size() || !is_digit(src[at])) {
    const std::string found = at >= src.size() ? std::string("end of input")
                                               : quoted_byte(static_cast<unsigned char>(src[at]));
    // The error points at the start of the number, so for `-x` the offset is that of the minus
    // sign while the text shown is `x`.
    return parse_fail("digit", found, start);
  }
  // Accumulate towards the negative side, which holds one more value.
  std::int64_t value = 0;
  // After an overflow the loop still walks over the remaining digits, so the error message quotes
  // the whole number.
  bool fits = true;
  while (at < src.size() && is_digit(src[at])) {
    const int d = src[at] - '0';
    if (fits) {
      // Tests before multiplying, since signed overflow is undefined. Division truncates towards
      // zero, which gives the exact lower limit: with -922337203685477580 so far, a digit 8
      // reaches INT64_MIN and is accepted, while a digit 9 is refused.
      if (value < (INT64_MIN + d) / 10) fits = false;
      else value = value * 10 - d;
    }
    ++at;
  }
  if (fits && !negative) {
    // INT64_MIN has no positive counterpart, so 9223372036854775808 fails without a minus sign and
    // is valid with one.
    if (value == INT64_MIN) fits = false;
    else value = -value;
  }
  if (!fits) return parse_fail("valid integer", fmt::format("'{}'", src.substr(start, at - start)), start);
  pos = at;
  return Integer{start, at, value};
}

ParseResult<void> DiagramReader::literal(std::string_view lit) {
  if (starts_with(lit)) {
    pos += lit.size();
    return {};
  }
  const std::string found =
      at_end() ? std::string("end of input") : fmt::format("'{}'", lossy(src.substr(pos, lit.size())));
  return parse_fail(fmt::format("'{}'", lit), found, pos);
}

ParseResult<std::string_view> DiagramReader::text_slice(std::uint64_t start, std::uint64_t end) const {
  // An empty range is allowed. Both ends must fall on character boundaries, so a slice never
  // splits a UTF-8 sequence.
  if (start > end || end > src.size() || !base::utf8::is_boundary(src, start) || !base::utf8::is_boundary(src, end)) {
    return parse_fail("valid range", fmt::format("start={}, end={}", start, end), start);
  }
  return src.substr(start, end - start);
}

std::string_view DiagramReader::rest_of_line() noexcept {
  const auto start = std::min<std::uint64_t>(pos, src.size());
  auto end = start;
  while (end < src.size() && src[end] != '\n' && src[end] != '\r') ++end;
  // `pos` must move before the break is tested, because `starts_with` looks at `pos`. Comments are
  // kept and UTF-8 is not checked, unlike in the line-based calls.
  pos = end;
  if (starts_with("\r\n")) pos += 2;
  else if (starts_with("\n")) pos += 1;
  return parser::trim(src.substr(start, end - start));
}

bool DiagramReader::starts_with(std::string_view lit) const noexcept {
  // Guards `substr` against an offset past the end; it also means that even an empty literal does
  // not match at the end.
  if (at_end()) return false;
  return src.substr(pos).starts_with(lit);
}

ParseResult<bool> DiagramReader::next_is_white_space() const {
  if (at_end()) return parse_fail("character", "end of input", pos);
  return is_ascii_ws(src[pos]);
}

}  // namespace libdiag
