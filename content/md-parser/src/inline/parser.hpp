#pragma once
// Inline markdown: text, breaks, code spans, emphasis, strikethrough, links,
// wiki links, autolinks, images, raw inline HTML and formulas. Never fails:
// whatever is not a well-formed construct stays literal text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "md-parser/inline/node.hpp"

namespace md_parser::inline_ {

// Nested content (emphasis, strikethrough, link labels) deeper than this stays literal text.
inline constexpr int kMaxNesting = 256;

struct InlineCursor {
  std::vector<char32_t> chars;
  std::vector<std::size_t> offsets;  // byte offset of each character
  std::size_t byte_length = 0;
  std::size_t position = 0;

  static InlineCursor from_text(std::string_view text);
  // Byte offset of a character position (byte_length at or past the end).
  [[nodiscard]] std::size_t offset(std::size_t p) const { return p < chars.size() ? offsets[p] : byte_length; }
};

std::vector<MdInline> parse_inline_text(std::string_view text);
std::vector<SpannedInline> parse_inline_text_spanned(std::string_view text);
std::vector<std::vector<MdInline>> parse_inline_texts(std::vector<std::string> texts);
std::vector<SpannedInline> parse_inline(InlineCursor cursor);

struct LinkTail {
  std::vector<MdInline> children;
  std::string url;
  std::optional<std::string> title;
};
// At a "[": label, "(destination title)". On success the position is past the ")";
// on failure nothing is returned and the position is unchanged.
std::optional<LinkTail> parse_link_tail(InlineCursor& cursor);
std::optional<std::string> parse_link_title(std::string_view text);

}  // namespace md_parser::inline_
