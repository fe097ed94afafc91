#pragma once
// The reading position of the math parser. There is no token stream: every
// reading step looks at the text under the cursor when the grammar needs it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace md_parser::math {

struct MathCursor {
  std::string_view text;  // trimmed and rewritten formula text
  std::size_t pos = 0;    // byte offset
  int depth = 0;          // open groups, lists, calls and prefix operators

  // The character at the position, or nothing at the end.
  [[nodiscard]] std::optional<char32_t> peek() const;
  [[nodiscard]] bool at(char c) const { return pos < text.size() && text[pos] == c; }
  [[nodiscard]] bool at_end() const { return pos >= text.size(); }
  void advance();
};

bool is_letter(char32_t c);
bool is_digit(char32_t c);
bool is_math_space(char32_t c);

void skip_whitespace(MathCursor& cursor);
// Called only where a letter stands at the cursor.
std::string read_identifier(MathCursor& cursor);
std::string read_number(MathCursor& cursor);
// A maximal run of letters, possibly empty.
std::string read_word(MathCursor& cursor);

enum class Affix { Prefix, Postfix };
std::optional<std::string> read_affix_operator(MathCursor& cursor, Affix mode);

// The fixed symbol rewriting that runs before parsing ("→" to "->", "≤" to "<=" ...).
std::string rewrite_symbols(std::string_view text);

}  // namespace md_parser::math
