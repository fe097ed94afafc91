#pragma once
// A read position over one piece of source text that also knows where the
// piece starts in the whole input, so errors can name absolute byte offsets.
// Small, copied freely, never allocates and never owns the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parser {

// A parse failure: what was wanted, what stood there, absolute byte offset.
struct ParseError {
  std::string expected;
  std::string found;
  std::uint64_t pos = 0;

  // "parse error at pos {}: expected {}, found {}"
  [[nodiscard]] std::string display() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// Spaces and tabs only.
constexpr bool is_blank(char32_t ch) noexcept { return ch == U' ' || ch == U'\t'; }
constexpr bool is_ident_start(char32_t ch) noexcept {
  return ch == U'_' || (ch >= U'A' && ch <= U'Z') || (ch >= U'a' && ch <= U'z');
}
constexpr bool is_ident_char(char32_t ch) noexcept {
  return is_ident_start(ch) || (ch >= U'0' && ch <= U'9') || ch == U'-';
}

struct Cursor {
  std::string_view text;
  std::uint64_t pos = 0;
  std::uint64_t base = 0;

  // A cursor over `sub`, a part of `parent` whose first byte lies at absolute
  // offset `parent_offset`. Aborts when `sub` does not start inside `parent`.
  static Cursor subslice(std::string_view parent, std::string_view sub, std::uint64_t parent_offset);

  [[nodiscard]] std::uint64_t absolute() const noexcept { return base + pos; }
  [[nodiscard]] bool at_end() const noexcept { return pos >= text.size(); }

  [[nodiscard]] std::optional<char32_t> peek() const noexcept;
  std::optional<char32_t> bump() noexcept;
  // Advances over `lit` when the unread text begins with exactly its bytes.
  bool eat(std::string_view lit) noexcept;
  [[nodiscard]] bool starts_with(std::string_view lit) const noexcept;
  Cursor& skip_blanks() noexcept;
  [[nodiscard]] std::string_view rest() const noexcept { return text.substr(pos); }
  // Bytes [start, end) of `text`; aborts on indices out of range or inside a character.
  [[nodiscard]] std::string_view slice(std::uint64_t start, std::uint64_t end) const;
  // Skips blanks, then takes everything up to the next white space.
  std::optional<std::string_view> word() noexcept;
  [[nodiscard]] bool rest_is_blank() const noexcept;
  std::optional<char32_t> eat_ident_start() noexcept;
  // Identifier characters after the first. A '-' that begins an arrow ("->"
  // or "-->") ends the identifier, so "A->B" reads as A, arrow, B.
  std::string_view take_ident_rest() noexcept;
};

}  // namespace parser
