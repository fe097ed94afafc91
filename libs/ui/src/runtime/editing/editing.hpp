#pragma once
// Caret arithmetic of text fields. A field's text is a list of characters
// (code points); every index is a character index from 0 to n, index i being
// the gap before character i. All functions are pure.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gfx/font/font_id.hpp"

namespace ui::runtime::editing {

using Chars = std::span<const char32_t>;

// Index just after the last line feed before p; 0 when none.
std::size_t line_start(Chars chars, std::size_t p);
// Index of the first line feed at or after p; n when none.
std::size_t line_end(Chars chars, std::size_t p);
// (line feeds before p, characters since the last of them).
std::pair<std::size_t, std::size_t> line_column(Chars chars, std::size_t p);
// Start of the word left of p: white space is skipped, then a run of word
// characters (letters, digits, underscore) or of other non-space characters.
std::size_t word_left(Chars chars, std::size_t p);
// End of the word right of p, the mirror of word_left.
std::size_t word_right(Chars chars, std::size_t p);
// The caret one visual line up (direction < 0) or down, keeping the visual
// column, lines wrapped at `width` in `font`.
std::size_t move_vertical(Chars chars, std::size_t caret, int direction, float width, gfx::font::FontId font);
// The caret for an x offset within one visual line; with a first visible
// index s > 0 an ellipsis stands in place of character s.
std::size_t caret_at_x(Chars line, std::size_t first, float x, gfx::font::FontId font);
// The text drawn for the window [a, e) of a field of n characters: the cut
// ends are replaced by an ellipsis.
std::string visible_text(Chars window, std::size_t a, std::size_t e, std::size_t n);

// The characters of typed or pasted text a field accepts: control characters
// are dropped, a line feed passes only into a multi-line field.
std::vector<char32_t> filter_typed(std::string_view text, bool multiline);

bool is_word_char(char32_t c) noexcept;

}  // namespace ui::runtime::editing
