#pragma once
// The line layer shared by the statement parsers of every diagram kind:
// lines, comments, blank lines, statements, labels, colon splitting, dotted
// paths. Every statement is one line; errors carry absolute byte offsets.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "parser/cursor.hpp"

namespace libdiag {

using parser::ParseError;
template <class T>
using ParseResult = std::expected<T, ParseError>;

inline std::unexpected<ParseError> parse_fail(std::string expected, std::string found, std::uint64_t pos) {
  return std::unexpected(ParseError{std::move(expected), std::move(found), pos});
}

// One line without its line break: text, offset of its first byte, offset of the next line.
struct Line {
  std::string_view text;
  std::uint64_t start = 0;
  std::uint64_t next = 0;
};

// A line's comment-stripped text trimmed at both ends (a part of the source).
struct Statement {
  std::string_view text;
  Line line;
};

// The text before a "#" or "//" comment outside double quotes.
std::string_view strip_comment(std::string_view line) noexcept;
// Offset of the first colon outside double quotes.
std::optional<std::size_t> find_label_colon(std::string_view text) noexcept;
// Trimmed text; a text in double quotes loses them and turns each backslash-n into a line feed.
std::string parse_label(std::string_view text);
// Identifiers joined with "." (blanks allowed around the dots); absent without an identifier start.
std::optional<std::string> parse_path(parser::Cursor& c);
// The statement begins with `keyword`, alone or followed by a tab, space, quote, colon or "{".
bool is_keyword_at_start(std::string_view statement, std::string_view keyword) noexcept;

struct DiagramReader {
  std::string_view src;
  std::uint64_t pos = 0;

  [[nodiscard]] bool at_end() const noexcept { return pos >= src.size(); }
  [[nodiscard]] std::uint64_t end_offset() const noexcept { return src.size(); }
  // The line at `pos`; does not move. Fails on invalid UTF-8.
  [[nodiscard]] ParseResult<Line> next_line() const;
  // The statement of the line at `pos`; does not move.
  [[nodiscard]] ParseResult<Statement> next_statement() const;
  // Moves to the next line holding a statement, or to the end.
  ParseResult<void> skip_blank_lines();
  void consume(const Line& line) noexcept { pos = line.next; }

  // Byte-level operations of the same reader, for callers that read by bytes.
  [[nodiscard]] ParseResult<char> peek_byte() const;
  void skip_white_space() noexcept;
  ParseResult<void> white_space1();
  ParseResult<void> space_or_tab1();
  ParseResult<void> line_break();
  ParseResult<std::string_view> identifier();
  struct Integer {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::int64_t value = 0;
  };
  ParseResult<Integer> integer();
  ParseResult<void> literal(std::string_view lit);
  [[nodiscard]] ParseResult<std::string_view> text_slice(std::uint64_t start, std::uint64_t end) const;
  std::string_view rest_of_line() noexcept;
  [[nodiscard]] bool starts_with(std::string_view lit) const noexcept;
  [[nodiscard]] ParseResult<bool> next_is_white_space() const;

 private:
  [[nodiscard]] std::string found_here() const;
};

}  // namespace libdiag
