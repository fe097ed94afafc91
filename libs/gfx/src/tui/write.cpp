#include "gfx/tui/write.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.hpp"
#include "gfx/font/font.hpp"
#include "gfx/tui/grid.hpp"

namespace gfx::tui {

namespace {

bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// The accents of the combining diacritical blocks, which a no-break space
// carries in a column of their own.
bool diacritic(std::uint32_t c) {
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

bool wide_fits(const CellGrid& cells, std::uint32_t cols, std::size_t i) {
  return (i + 1) % cols != 0 && i + 1 < cells.size() && cells[i + 1].ch == 0;
}

struct Style {
  std::uint8_t bold = 0, italic = 0, underline = 0, style4 = 0;
  float size = 1.0f;
  font::FontId font = 0;

  static Style of(const Cell& c) { return {c.bold, c.italic, c.underline, c.style4, c.size, c.font}; }
  [[nodiscard]] bool same(const Style& o) const {
    return bold == o.bold && italic == o.italic && underline == o.underline && style4 == o.style4 &&
           size == o.size && font == o.font;
  }
};

class Pass {
public:
  explicit Pass(std::string& out) : out_(out) { out_ += "\x1b[0m"; }

  void move(std::size_t col, std::size_t row) {
    fmt::format_to(std::back_inserter(out_), "\x1b[{};{}H", row + 1, col + 1);
    wide_ = false;
  }

  // `fits`: the next cell of the row is this one's covered half. A wide
  // character without it would push the rest of the run one column right, or
  // wrap onto the next row at the right edge, so a space stands in for it.
  void cell(const Cell& c, bool fits) {
    const Style s = Style::of(c);
    if (!s.same(style_)) {
      out_ += "\x1b[0m";
      if (c.bold) out_ += "\x1b[1m";
      if (c.italic) out_ += "\x1b[3m";
      if (c.underline) out_ += "\x1b[4m";
      style_ = s;
      fg_written_ = bg_written_ = false;
    }
    colour(38, c.fg, fg_, fg_written_);
    colour(48, c.bg, bg_, bg_written_);
    if (c.ch != 0) {
      const bool wide = !is_control(c.ch) && font::cell_width(c.ch) == 2;
      bool covers_next = false;
      if (wide && !fits) {
        out_ += ' ';
      } else if (font::zero_width(c.ch)) {
        // The grid gives it a cell (two for a wide one such as a kana voicing
        // mark); printed alone the terminal would put it on the character
        // before and the rest of the row would move left. A covered cell
        // after it is written as a space of its own.
        if (diacritic(c.ch)) {
          base::utf8::append(out_, U'\u00A0');
          base::utf8::append(out_, static_cast<char32_t>(c.ch));
        } else {
          out_ += ' ';
        }
      } else {
        base::utf8::append(out_, is_control(c.ch) ? U'\uFFFD' : static_cast<char32_t>(c.ch));
        covers_next = wide;
      }
      wide_ = covers_next;
    } else if (wide_) {
      wide_ = false;
    } else {
      out_ += ' ';
    }
    fg_written_ = bg_written_ = true;
  }

private:
  void colour(int code, const scene::Color& c, scene::Color& last, bool written) {
    if (written && c == last) return;
    const auto b = c.to_bytes();
    fmt::format_to(std::back_inserter(out_), "\x1b[{};2;{};{};{}m", code, b[0], b[1], b[2]);
    last = c;
  }

  std::string& out_;
  Style style_;
  scene::Color fg_, bg_;
  bool fg_written_ = false, bg_written_ = false;
  bool wide_ = false;
};

}  // namespace

std::vector<std::uint8_t> dirty_cells(const CellGrid* previous, std::uint32_t previous_cols, const CellGrid& next,
                                      std::uint32_t cols) {
  if (previous == nullptr || previous_cols != cols || previous->size() != next.size())
    return std::vector<std::uint8_t>(next.size(), 1);
  auto flags = diff_rows(*previous, next);
  // Writing over the covered half of a wide character on screen erases the
  // whole character there, so its first cell is written again too.
  for (std::size_t k = flags.size(); k-- > 1;)
    if (flags[k] && next[k].ch != 0 && k % cols != 0 && font::cell_width(next[k - 1].ch) == 2) flags[k - 1] = 1;
  return flags;
}

std::string write_cells(const CellGrid& cells, std::uint32_t cols, const std::vector<std::uint8_t>& dirty) {
  std::string out;
  const std::size_t n = std::min(cells.size(), dirty.size());
  if (cols == 0 || std::find(dirty.begin(), dirty.begin() + static_cast<std::ptrdiff_t>(n), 1) ==
                       dirty.begin() + static_cast<std::ptrdiff_t>(n))
    return out;
  Pass pass(out);
  for (std::size_t i = 0; i < n;) {
    if (!dirty[i]) {
      ++i;
      continue;
    }
    const std::size_t row = i / cols;
    pass.move(i % cols, row);
    for (; i < n && dirty[i] && i / cols == row; ++i) pass.cell(cells[i], wide_fits(cells, cols, i));
  }
  return out;
}

}  // namespace gfx::tui
