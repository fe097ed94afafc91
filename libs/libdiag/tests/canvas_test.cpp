/*
 * Pins down the character canvas by drawing through its writing calls and comparing the resulting
 * text or single cells. Writes outside the grid are expected to vanish without an error, even for
 * coordinates at the 64-bit maximum. Each test builds its own canvases, so no state passes between
 * them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "libdiag/canvas.hpp"

namespace canvas_test {

namespace {

using libdiag::Canvas;

TEST(Canvas, EmptyCanvasDropsEveryWrite) {
  Canvas c(0, 0);
  c.put_char(0, 0, U'x');
  c.put_text(0, 0, "abc");
  c.hline(0, 0, 3, U'-');
  c.vline(0, 0, 3, U'|');
  c.draw_box(0, 0, 3, 3);
  c.put_corner(0, 0, U'\u250C');
  EXPECT_EQ(c.to_text(), "");
  EXPECT_EQ(Canvas(5, 3).to_text(), "");
}

TEST(Canvas, Frames) {
  struct Case {
    std::uint64_t cw, ch, col, row, w, h;
    bool dashed;
    std::string want;
  };
  // Frames less than two cells wide or high draw nothing. The last case also needs drawing to stop
  // at the canvas edge, since a loop over the full width would practically never end.
  const std::vector<Case> cases = {
      {5, 5, 0, 0, 1, 5, false, ""},
      {5, 5, 0, 0, 5, 1, false, ""},
      {3, 3, 0, 0, 2, 2, false, "┌┐\n└┘"},
      {5, 5, 0, 0, 4, 3, false, "┌──┐\n│  │\n└──┘"},
      {5, 5, 0, 0, 4, 3, true, "┌--┐\n:  :\n└--┘"},
      {5, 4, 1, 1, 2, 3, false, "\n ┌┐\n ││\n └┘"},
      // Past the right and bottom edges only the visible part shows.
      {4, 3, 1, 0, 6, 5, false, " ┌──\n │\n │"},
      {3, 3, 0, 0, UINT64_MAX, UINT64_MAX, false, "┌──\n│\n│"},
  };
  for (const auto& k : cases) {
    Canvas c(k.cw, k.ch);
    if (k.dashed) c.draw_dashed_box(k.col, k.row, k.w, k.h);
    else c.draw_box(k.col, k.row, k.w, k.h);
    EXPECT_EQ(c.to_text(), k.want) << k.col << "," << k.row << " " << k.w << "x" << k.h;
  }
}

TEST(Canvas, TextIsCutAtTheEdges) {
  Canvas c(5, 2);
  c.put_text(3, 0, "h\u00e9llo");
  c.put_text(0, 2, "below");
  c.put_text(7, 1, "right");
  EXPECT_EQ(c.to_text(), "   h\u00e9");
  EXPECT_EQ(c.at(4, 0), U'\u00e9');
  Canvas d(3, 1);
  // A column that wrapped round after x would put y at column 0.
  d.put_text(UINT64_MAX, 0, "xyz");
  d.hline(UINT64_MAX, 0, 5, U'-');
  d.vline(0, UINT64_MAX, 5, U'|');
  EXPECT_EQ(d.to_text(), "");
}

TEST(Canvas, LinesAndCells) {
  Canvas c(6, 4);
  c.hline(1, 0, 10, U'\u2500');
  c.vline(0, 1, 10, U'\u2502');
  c.hline(0, 9, 3, U'x');
  c.vline(9, 0, 3, U'x');
  c.hline(2, 2, 0, U'x');
  c.put_char(5, 3, U'v');
  c.put_char(6, 3, U'!');
  EXPECT_EQ(c.to_text(), " ─────\n│\n│\n│    v");
}

TEST(Canvas, CornersMergeIntoStraightLines) {
  struct Case {
    char32_t old, corner, want;
  };
  // Only a box-drawing straight line turns a corner into a T. Over anything else, ASCII '-' and
  // existing corners or T pieces included, the new character simply replaces the old one.
  const std::vector<Case> cases = {
      {U'│', U'┌', U'├'}, {U'│', U'└', U'├'}, {U'│', U'┐', U'┤'}, {U'│', U'┘', U'┤'},
      {U'─', U'┌', U'┬'}, {U'─', U'┐', U'┬'}, {U'─', U'└', U'┴'}, {U'─', U'┘', U'┴'},
      {U'┘', U'┌', U'┌'}, {U'├', U'┐', U'┐'}, {U'a', U'└', U'└'}, {U' ', U'┘', U'┘'},
      {U'-', U'┌', U'┌'}, {U'│', U'x', U'x'}, {U'─', U'├', U'├'},
  };
  for (const auto& k : cases) {
    Canvas c(2, 2);
    c.put_char(1, 1, k.old);
    c.put_corner(1, 1, k.corner);
    EXPECT_EQ(c.at(1, 1), k.want) << static_cast<std::uint32_t>(k.old) << " + "
                                  << static_cast<std::uint32_t>(k.corner);
  }
  Canvas c(1, 1);
  c.put_corner(1, 0, U'┌');
  c.put_corner(0, 1, U'┌');
  EXPECT_EQ(c.to_text(), "");
}

TEST(Canvas, TextTrimsOnlySpacesAndTrailingRows) {
  Canvas c(4, 5);
  c.put_text(0, 0, "ab");
  // No-break spaces count as text, so this row stays whole. Row 2 is empty but kept because row 3
  // has text; the empty row 4 is dropped.
  c.put_text(0, 1, "\u00a0\u00a0\u00a0\u00a0");
  c.put_text(1, 3, "y");
  EXPECT_EQ(c.to_text(), "ab\n\u00a0\u00a0\u00a0\u00a0\n\n y");
  Canvas d(1, 5);
  d.put_char(0, 0, U'x');
  d.put_char(0, 2, U'y');
  EXPECT_EQ(d.to_text(), "x\n\ny");
}

TEST(Canvas, LaterFramesCoverText) {
  Canvas c(6, 3);
  c.put_text(0, 1, "abcdef");
  // Only the border is written: it covers a and d, while b and c inside and e and f beyond it
  // remain.
  c.draw_box(0, 0, 4, 3);
  EXPECT_EQ(c.to_text(), "┌──┐\n│bc│ef\n└──┘");
}

}  // namespace

}  // namespace canvas_test
