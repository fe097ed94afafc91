/*
 * Holds a drawing as a grid of Unicode code points, one per cell, and turns it into UTF-8 text at
 * the end. The drawing methods clip to the grid and silently drop what falls outside, so callers
 * may pass coordinates beyond the edges. Later drawing overwrites earlier cells, except that
 * put_corner joins onto plain lines. The constructor allocates width times height cells without a
 * limit, so sizes from input belong in check_canvas_size first.
 */
#include "libdiag/canvas.hpp"

#include <algorithm>
#include <cstdint>

#include "parser/text.hpp"

namespace libdiag {

namespace {
// Far edges beyond the 64-bit range lie outside every canvas anyway.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
}  // namespace

base::Result<void> check_canvas_size(std::uint64_t width, std::uint64_t height, std::uint64_t max_cells) {
  if (max_cells == unbounded_cells) return {};
  std::uint64_t cells = 0;
  // The overflow test has to come first: 2^33 by 2^33 wraps to 0 cells, which would pass the
  // comparison with the limit.
  if (__builtin_mul_overflow(width, height, &cells) || cells > max_cells)
    return base::fail("drawing of {}x{} cells exceeds the limit of {} cells", width, height, max_cells);
  return {};
}

Canvas::Canvas(std::uint64_t width, std::uint64_t height)
    : rows_(height, std::vector<char32_t>(width, U' ')), width_(width), height_(height) {}

char32_t Canvas::at(std::uint64_t col, std::uint64_t row) const noexcept {
  return inside(col, row) ? rows_[row][col] : U' ';
}

void Canvas::put_char(std::uint64_t col, std::uint64_t row, char32_t ch) noexcept {
  if (inside(col, row)) rows_[row][col] = ch;
}

// The column moves by one per decoded code point while i moves by its length in bytes, so a
// two-byte "é" fills one cell. Text that reaches the right edge is cut there, not wrapped.
void Canvas::put_text(std::uint64_t col, std::uint64_t row, std::string_view text) noexcept {
  if (row >= height_) return;
  for (std::size_t i = 0; i < text.size() && col < width_; ++col) {
    const auto d = parser::decode_utf8(text, i);
    rows_[row][col] = d.ch;
    i += d.len;
  }
}

void Canvas::hline(std::uint64_t col, std::uint64_t row, std::uint64_t count, char32_t ch) noexcept {
  // Must precede the subtraction below, which is unsigned and would wrap for a column past the
  // edge. With width 10, column 7 and count 5, three cells are drawn.
  if (row >= height_ || col >= width_) return;
  const auto n = std::min(count, width_ - col);
  for (std::uint64_t k = 0; k < n; ++k) rows_[row][col + k] = ch;
}

void Canvas::vline(std::uint64_t col, std::uint64_t row, std::uint64_t count, char32_t ch) noexcept {
  if (col >= width_ || row >= height_) return;
  const auto n = std::min(count, height_ - row);
  for (std::uint64_t k = 0; k < n; ++k) rows_[row + k][col] = ch;
}

void Canvas::frame(std::uint64_t col, std::uint64_t row, std::uint64_t width, std::uint64_t height, char32_t h,
                   char32_t v) noexcept {
  // A frame needs two distinct corners each way, so smaller sizes draw nothing. For column 2 and
  // width 5 the corners sit at 2 and 6, and the edge fills the three cells 3 to 5.
  if (width < 2 || height < 2) return;
  const auto right = sat_add(col, width - 1);
  const auto bottom = sat_add(row, height - 1);
  put_char(col, row, glyph::top_left);
  put_char(right, row, glyph::top_right);
  put_char(col, bottom, glyph::bottom_left);
  put_char(right, bottom, glyph::bottom_right);
  if (width > 2) {
    hline(sat_add(col, 1), row, width - 2, h);
    hline(sat_add(col, 1), bottom, width - 2, h);
  }
  if (height > 2) {
    vline(col, sat_add(row, 1), height - 2, v);
    vline(right, sat_add(row, 1), height - 2, v);
  }
}

void Canvas::draw_box(std::uint64_t col, std::uint64_t row, std::uint64_t width, std::uint64_t height) noexcept {
  frame(col, row, width, height, glyph::horizontal, glyph::vertical);
}

void Canvas::draw_dashed_box(std::uint64_t col, std::uint64_t row, std::uint64_t width,
                             std::uint64_t height) noexcept {
  frame(col, row, width, height, U'-', U':');
}

// Joins a corner to a line already in the cell: top_left on a vertical line becomes tee_right, and
// bottom_right on a horizontal one becomes tee_up. Only the two plain line glyphs join; dashed
// edges, tees and other characters are replaced.
void Canvas::put_corner(std::uint64_t col, std::uint64_t row, char32_t corner) noexcept {
  if (!inside(col, row)) return;
  auto& cell = rows_[row][col];
  const char32_t old = cell;
  const bool arm_right = corner == glyph::top_left || corner == glyph::bottom_left;
  const bool opens_down = corner == glyph::top_left || corner == glyph::top_right;
  const bool is_corner = corner == glyph::top_left || corner == glyph::top_right || corner == glyph::bottom_left ||
                         corner == glyph::bottom_right;
  if (is_corner && old == glyph::vertical) cell = arm_right ? glyph::tee_right : glyph::tee_left;
  else if (is_corner && old == glyph::horizontal) cell = opens_down ? glyph::tee_down : glyph::tee_up;
  else cell = corner;
}

// Drops trailing spaces in each row and empty rows at the bottom, but keeps blank rows above or
// between content. Rows "ab  ", "", " c" and "" give "ab", an empty line and " c", with no final
// newline; a blank canvas gives an empty string.
std::string Canvas::to_text() const {
  std::vector<std::string> lines;
  lines.reserve(rows_.size());
  for (const auto& row : rows_) {
    std::size_t end = row.size();
    while (end > 0 && row[end - 1] == U' ') --end;
    std::string s;
    for (std::size_t i = 0; i < end; ++i) parser::append_utf8(s, row[i]);
    lines.push_back(std::move(s));
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace libdiag
