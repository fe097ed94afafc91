#pragma once
// Syntax colours for fenced code: resolves the fence's language, makes sure
// its grammar is loading, highlights the whole code once and keeps the
// result in a process-wide cache, so a view rebuilt every frame costs a hash
// and a lookup. While the grammar loads there is no result yet and the
// caller shows the code plainly.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "synhl/highlight/style.hpp"
#include "ui/element/element.hpp"

namespace ui::markdown::highlight {

struct CodeSpan {
  std::string text;
  std::optional<element::Color> colour;
  bool bold = false, italic = false, underline = false;
  friend bool operator==(const CodeSpan&, const CodeSpan&) = default;
};

using CodeLine = std::vector<CodeSpan>;
using HighlightedCode = std::shared_ptr<const std::vector<CodeLine>>;

inline constexpr std::size_t cache_capacity = 128;

// Theme byte 1 picks the palette for dark backgrounds, 0 the light one.
std::optional<HighlightedCode> highlight_code(std::string_view code, std::string_view fence, std::uint8_t theme);
std::vector<CodeLine> code_spans(const std::vector<std::vector<synhl::HighlightSpan>>& lines);
// Visual lines of at most `width` characters (0 counts as 1).
std::vector<CodeLine> wrap_spans(const CodeLine& line, std::uint64_t width);

// The language byte of a fence name (255 when none matches).
std::uint8_t resolve_fence(std::string_view fence);
// Entries in the cache.
std::size_t cache_size();
void clear_cache();

}  // namespace ui::markdown::highlight
