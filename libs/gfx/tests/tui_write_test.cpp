// The write pass: which bytes a frame's changed cells become.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/cells.hpp"
#include "gfx/tui/write.hpp"

namespace tui_write_test {

using gfx::Cell;
using gfx::CellGrid;
using gfx::scene::Color;
using gfx::tui::dirty_cells;
using gfx::tui::write_cells;

const Color black{0, 0, 0, 1};

CellGrid row_of(const std::u32string& text) {
  CellGrid g;
  for (char32_t c : text) {
    Cell cell;
    cell.ch = c;
    cell.bg = black;
    g.push_back(cell);
  }
  return g;
}

constexpr const char* fg_white = "\x1b[38;2;255;255;255m";
constexpr const char* bg_black = "\x1b[48;2;0;0;0m";
std::string colours() { return std::string(fg_white) + bg_black; }

TEST(TuiWrite, RunsShareOneCursorMoveAndColoursAreWrittenOnce) {
  const CellGrid g = row_of(U"abcd");
  EXPECT_EQ(write_cells(g, 4, {0, 1, 1, 0}), "\x1b[0m\x1b[1;2H" + colours() + "bc");
  // The end of one row and the start of the next are two runs.
  EXPECT_EQ(write_cells(g, 2, {0, 1, 1, 0}), "\x1b[0m\x1b[1;2H" + colours() + "b\x1b[2;1Hc");
  EXPECT_EQ(write_cells(g, 4, {0, 0, 0, 0}), "");
}

TEST(TuiWrite, StyleChangesResetAttributesAndRewriteColours) {
  CellGrid g = row_of(U"abc");
  g[0].bold = 1;
  g[0].underline = 1;
  g[1].bold = 1;
  g[1].underline = 1;
  g[1].style4 = 1;  // tracked but never written
  g[2].bg = Color{1.5f, -0.2f, 0.5f, 1};
  const std::string want = std::string("\x1b[0m\x1b[1;1H") + "\x1b[0m\x1b[1m\x1b[4m" + colours() + "a" +
                           "\x1b[0m\x1b[1m\x1b[4m" + colours() + "b" + "\x1b[0m" + fg_white +
                           "\x1b[48;2;255;0;127mc";
  EXPECT_EQ(write_cells(g, 3, {1, 1, 1}), want);
}

TEST(TuiWrite, WideCharactersCoverTheirSecondCell) {
  // 日 is two cells wide: its covered cell prints nothing; a 0 cell after a
  // narrow character or at the start of a run prints a space.
  const CellGrid g = row_of(std::u32string{U'\u65e5', 0, U'x', 0});
  EXPECT_EQ(write_cells(g, 4, {1, 1, 1, 1}), "\x1b[0m\x1b[1;1H" + colours() + "\xe6\x97\xa5x ");
  EXPECT_EQ(write_cells(g, 4, {0, 1, 0, 0}), "\x1b[0m\x1b[1;2H" + colours() + " ");
}

TEST(TuiWrite, AWideCharacterWithoutItsCoveredCellIsWrittenAsASpace) {
  // Printed whole it would shift the rest of the run one column right, or wrap
  // onto the next row from the last column.
  struct Case {
    std::u32string cells;
    std::uint32_t cols;
    std::string text;
  };
  const Case cases[] = {
      {{U'\u65e5', U'x', U'y'}, 3, " xy"},                    // a box drawn over its right half
      {{U'a', U'\u65e5', U'b', U'c'}, 2, "a \x1b[2;1Hbc"},     // starts in the last column
      {{U'\u65e5', 0, U'\u65e5', U'z'}, 4, "\xe6\x97\xa5 z"},  // only the second one is cut
  };
  for (const auto& c : cases) {
    const CellGrid g = row_of(c.cells);
    EXPECT_EQ(write_cells(g, c.cols, std::vector<std::uint8_t>(g.size(), 1)), "\x1b[0m\x1b[1;1H" + colours() + c.text)
        << c.text;
  }
}

TEST(TuiWrite, CharactersWithoutWidthOfTheirOwnStillTakeTheirCell) {
  // A decomposed accent, an emoji's presentation selector and a zero-width
  // joiner each have a cell in the grid; printed bare, the terminal would put
  // them on the character before and everything after would move left.
  struct Case {
    std::u32string cells;
    std::string text;
  };
  const Case cases[] = {
      {U"e\u0301x", "e\xc2\xa0\xcc\x81x"},  // the accent on a no-break space
      {U"\u2764\ufe0fx", "\xe2\x9d\xa4 x"},
      {U"a\u200db", "a b"},
      {U"\u00e9\u00adx", "\xc3\xa9\xc2\xadx"},  // these have a width: unchanged
      // A decomposed voiced kana: the voicing mark is wide in the grid, so
      // both of its cells are spaces.
      {std::u32string{U'\u304b', 0, U'\u3099', 0, U'x'}, "\xe3\x81\x8b  x"},
      {U"a\u2028b", "a b"},  // a line separator, which terminals drop
  };
  for (const auto& c : cases) {
    const CellGrid g = row_of(c.cells);
    EXPECT_EQ(write_cells(g, static_cast<std::uint32_t>(g.size()), std::vector<std::uint8_t>(g.size(), 1)),
              "\x1b[0m\x1b[1;1H" + colours() + c.text)
        << c.text;
  }
}

TEST(TuiWrite, ControlCharactersAreWrittenAsReplacementCharacters) {
  // A title carrying an OSC 52 clipboard write.
  const CellGrid g = row_of(U"\x1b]52;\x07\x7f\x9b" U"a");
  const std::string out = write_cells(g, static_cast<std::uint32_t>(g.size()), std::vector<std::uint8_t>(g.size(), 1));
  const std::string rep = "\xef\xbf\xbd";
  EXPECT_EQ(out, "\x1b[0m\x1b[1;1H" + colours() + rep + "]52;" + rep + rep + rep + "a");
  EXPECT_EQ(out.find('\x07'), std::string::npos);
}

TEST(TuiWrite, DirtyCellsFollowSizeAndChanges) {
  const CellGrid a = row_of(U"abcd");
  CellGrid b = a;
  b[2].ch = U'z';
  EXPECT_EQ(dirty_cells(nullptr, 0, a, 4), (std::vector<std::uint8_t>{1, 1, 1, 1}));
  EXPECT_EQ(dirty_cells(&a, 4, b, 4), (std::vector<std::uint8_t>{0, 0, 1, 0}));
  EXPECT_EQ(dirty_cells(&a, 4, a, 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  // Same cell count at another width: everything again.
  EXPECT_EQ(dirty_cells(&a, 4, b, 2), (std::vector<std::uint8_t>{1, 1, 1, 1}));
  // Only the covered cell of a wide character changed: written from its start.
  CellGrid w1 = row_of(std::u32string{U'x', U'\u65e5', 0, U'y'});
  CellGrid w2 = w1;
  w2[2].fg = Color{0, 1, 0, 1};
  EXPECT_EQ(dirty_cells(&w1, 4, w2, 4), (std::vector<std::uint8_t>{0, 1, 1, 0}));
  // Its covered cell now holds a character: the screen loses the wide one, so
  // its first cell is written again (as the space that stands in for it).
  CellGrid w3 = w1;
  w3[2].ch = U'q';
  EXPECT_EQ(dirty_cells(&w1, 4, w3, 4), (std::vector<std::uint8_t>{0, 1, 1, 0}));
  // A wide character in the last column is not dragged in by the next row.
  const CellGrid r1 = row_of(std::u32string{U'a', U'\u65e5', U'b', U'c'});
  CellGrid r2 = r1;
  r2[2].ch = U'z';
  EXPECT_EQ(dirty_cells(&r1, 2, r2, 2), (std::vector<std::uint8_t>{0, 0, 1, 0}));
}

}  // namespace tui_write_test
