/*
 * Computes caret moves, hit positions and drawn text for text fields over a borrowed span of code
 * points, keeping no state between calls. Logical lines are bounded by line feeds, and wrapping
 * them gives the visual rows used for vertical moves. Those rows are relative to their line, so
 * the line's start is added back to obtain a field index. Word moves rest on a three-way split of
 * characters.
 */
#include "ui/runtime/editing/editing.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "loglib/unicode.hpp"
#include "ui/layout/text.hpp"

namespace ui::runtime::editing {

namespace text = ui::layout::text;

bool is_word_char(char32_t c) noexcept { return c == U'_' || loglib::detail::is_alphanumeric(c); }

std::size_t line_start(Chars chars, std::size_t p) {
  p = std::min(p, chars.size());
  while (p > 0 && chars[p - 1] != U'\n') --p;
  return p;
}

std::size_t line_end(Chars chars, std::size_t p) {
  while (p < chars.size() && chars[p] != U'\n') ++p;
  return std::min(p, chars.size());
}

std::pair<std::size_t, std::size_t> line_column(Chars chars, std::size_t p) {
  p = std::min(p, chars.size());
  const std::size_t lines = static_cast<std::size_t>(std::count(chars.begin(), chars.begin() + static_cast<std::ptrdiff_t>(p), U'\n'));
  // For "ab\ncd" and p = 4 there is one line feed before p and the line starts at 3, giving (1,
  // 1); both parts count from zero.
  return {lines, p - line_start(chars, p)};
}

namespace {

// 0 white space, 1 word, 2 other.
int char_class(char32_t c) {
  if (base::utf8::is_white_space(c)) return 0;
  return is_word_char(c) ? 1 : 2;
}

}  // namespace

// In "foo, bar" from 5, the space is skipped, then the comma forms a run of its own, so the result
// is 3.
std::size_t word_left(Chars chars, std::size_t p) {
  std::size_t i = std::min(p, chars.size());
  while (i > 0 && char_class(chars[i - 1]) == 0) --i;
  if (i == 0) return 0;
  const int cls = char_class(chars[i - 1]);
  while (i > 0 && char_class(chars[i - 1]) == cls) --i;
  return i;
}

std::size_t word_right(Chars chars, std::size_t p) {
  const std::size_t n = chars.size();
  if (p >= n) return p;
  std::size_t i = p;
  while (i < n && char_class(chars[i]) == 0) ++i;
  if (i == n) return n;
  const int cls = char_class(chars[i]);
  while (i < n && char_class(chars[i]) == cls) ++i;
  return i;
}

namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// Visual rows of the logical line [start, end), relative to start.
Ranges visual_rows(Chars chars, std::size_t start, std::size_t end, float width, gfx::font::FontId font) {
  const auto rows = text::wrap_chars(chars.subspan(start, end - start), width, font);
  Ranges out;
  for (const auto& [a, b] : *rows) out.emplace_back(a, b);
  // Callers take front(), back() or size() - 1, so an empty line must still yield one row.
  if (out.empty()) out.emplace_back(0, 0);
  return out;
}

}  // namespace

std::size_t move_vertical(Chars chars, std::size_t caret, int direction, float width, gfx::font::FontId font) {
  const std::size_t n = chars.size();
  const std::size_t c = std::min(caret, n);
  const std::size_t L = line_start(chars, c), E = line_end(chars, c);
  const std::size_t b = c - L;
  const Ranges rows = visual_rows(chars, L, E, width, font);
  // Fallback when no row's range contains b.
  std::size_t v = rows.size() - 1;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].first <= b && b <= rows[i].second) {
      v = i;
      break;
    }
  const std::size_t column = b - rows[v].first;
  std::size_t target_line = L;
  std::pair<std::size_t, std::size_t> target;
  if (direction < 0) {
    if (v > 0) {
      target = rows[v - 1];
    } else if (L > 0) {
      // L - 1 is the line feed ending the previous line, hence also that line's exclusive end.
      target_line = line_start(chars, L - 1);
      target = visual_rows(chars, target_line, L - 1, width, font).back();
    } else {
      return c;
    }
  } else {
    if (v + 1 < rows.size()) {
      target = rows[v + 1];
    } else if (E < n) {
      // E is a line feed here, so E + 1 is at most n; when equal to n, the next line is empty.
      target_line = E + 1;
      target = visual_rows(chars, target_line, line_end(chars, E + 1), width, font).front();
    } else {
      return c;
    }
  }
  // A shorter row clamps the column: with target (5, 8) and column 5, the caret lands 8 past the
  // line start.
  return target_line + target.first + std::min(target.second - target.first, column);
}

std::size_t caret_at_x(Chars line, std::size_t first, float x, gfx::font::FontId font) {
  const std::size_t m = line.size();
  std::size_t i = 0;
  if (first > 0) {
    const float e = text::width("\u2026", font);
    if (x < e) return first;
    x -= e;
    // The ellipsis covers character first, so measuring resumes with the one after it.
    i = first + 1;
  }
  if (i >= m) return m;
  float d = 0;
  for (; i < m; ++i) {
    const float w = text::char_width(line[i], font);
    // The caret goes to the nearer side of a character. With widths of 10, x = 14 gives 1 and x =
    // 15 gives 2, since an exact midpoint counts as right.
    if (d + 0.5f * w > x) return i;
    d += w;
  }
  return m;
}

std::string visible_text(Chars window, std::size_t a, std::size_t e, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < window.size(); ++k) {
    const std::size_t i = a + k;
    // One ellipsis replaces one character, which caret_at_x relies on for the left cut. With n =
    // 10, window [2, 6) of "cdef" becomes an ellipsis, "de" and another ellipsis.
    if ((i == a && a > 0) || (i + 1 == e && e < n))
      out += "\u2026";
    else
      base::utf8::append(out, window[k]);
  }
  return out;
}

std::vector<char32_t> filter_typed(std::string_view s, bool multiline) {
  std::vector<char32_t> out;
  for (char32_t c : base::utf8::decode(s)) {
    // Tabs and carriage returns fall in this range too, so "a\r\nb" keeps only its line feed in a
    // multi-line field and becomes "ab" otherwise.
    const bool control = c < 32 || (c >= 127 && c <= 159);
    if (!control || (c == U'\n' && multiline)) out.push_back(c);
  }
  return out;
}

}  // namespace ui::runtime::editing
