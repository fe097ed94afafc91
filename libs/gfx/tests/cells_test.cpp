#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "base/utf8.hpp"
#include "gfx/bitmap.hpp"
#include "gfx/cells.hpp"
#include "gfx/error.hpp"
#include "gfx/scene/scene.hpp"
#include "gfx/tui/grid.hpp"

namespace cells_test {

using gfx::Cell;
using gfx::CellGrid;
using gfx::scene::Color;
using gfx::scene::Rect;
using gfx::scene::Scene;
namespace node = gfx::scene::node;

const Color bg{0.1f, 0.2f, 0.3f, 1};
const Color red{1, 0, 0, 1};

node::Text text(std::string s, float x, float y, Color c = red) {
  node::Text t;
  t.text = std::move(s);
  t.x = x;
  t.y = y;
  t.color = c;
  return t;
}

const Cell& at(const CellGrid& g, int cols, int c, int r) { return g[static_cast<std::size_t>(r * cols + c)]; }

TEST(CellGrid, EmptyGridUsesTheSceneBackground) {
  Scene s(bg);
  const CellGrid g = gfx::tui::render_cells(s, 3, 2);
  ASSERT_EQ(g.size(), 6u);
  for (const Cell& c : g) {
    EXPECT_EQ(c.ch, U' ');
    EXPECT_EQ(c.bg, bg);
    EXPECT_EQ(c.fg, (Color{1, 1, 1, 1}));
    EXPECT_EQ(c.size, 1.0f);
  }
  EXPECT_TRUE(gfx::tui::render_cells(s, 0, 5).empty());
  EXPECT_EQ(gfx::cells::to_text(g, 3), "\n\n");
}

TEST(CellGrid, TextRunsWriteWideCharactersWithContinuationCells) {
  Scene s(bg);
  s.nodes.push_back(text("\xE4\xB8\xAD\xE6\x96\x87", 0, 0));  // two ideographs
  s.nodes.push_back(text("ab\xE4\xB8\xAD", 3, 1));            // wide last character in the last column
  node::Text styled = text("x", 4.7f, 0.9f, Color{0, 1, 0, 0.5f});
  styled.bold = 1;
  styled.size = 2;
  styled.font = 3;
  styled.underline = 1;
  s.nodes.push_back(styled);
  const CellGrid g = gfx::tui::render_cells(s, 6, 2);
  EXPECT_EQ(at(g, 6, 0, 0).ch, 0x4E2Du);
  EXPECT_EQ(at(g, 6, 1, 0).ch, 0u);
  EXPECT_EQ(at(g, 6, 2, 0).ch, 0x6587u);
  EXPECT_EQ(at(g, 6, 3, 0).ch, 0u);
  EXPECT_EQ(at(g, 6, 1, 0).fg, (Color{1, 1, 1, 1}));  // a continuation cell keeps the rest
  EXPECT_EQ(at(g, 6, 5, 1).ch, 0x4E2Du);
  EXPECT_EQ(gfx::cells::to_text(g, 6), "\xE4\xB8\xAD\xE6\x96\x87x\n   ab\xE4\xB8\xAD\n");
  const Cell& x = at(g, 6, 4, 0);
  EXPECT_EQ(x.bold, 1);
  EXPECT_EQ(x.underline, 1);
  EXPECT_EQ(x.size, 2.0f);
  EXPECT_EQ(x.font, 3);
  // Translucent text blends into the cell's background.
  EXPECT_FLOAT_EQ(x.fg.r, 0.1f * 0.5f);
  EXPECT_FLOAT_EQ(x.fg.g, 0.2f * 0.5f + 0.5f);
  EXPECT_FLOAT_EQ(x.fg.b, 0.3f * 0.5f);
  EXPECT_EQ(x.fg.a, 1.0f);
}

TEST(CellGrid, TextRespectsClipRectangleAndClipPaths) {
  Scene s(bg);
  s.push_clip(Rect{1.5f, 0, 2, 1});  // cells 1, 2 and 3 overlap it
  s.nodes.push_back(text("abcde", 0, 0));
  s.pop_clip();
  gfx::Path tri;
  tri.move_to(0, 1).line_to(6, 1).line_to(0, 3).close();
  s.push_clip_path(tri);
  s.nodes.push_back(text("fghijk", 0, 1));
  s.nodes.push_back(text("lmnopq", 0, 2));
  s.pop_clip();
  const CellGrid g = gfx::tui::render_cells(s, 6, 3);
  // Row 1: centres at y = 1.5 lie inside for x < 4.5; row 2 (y = 2.5) for x < 1.5.
  EXPECT_EQ(gfx::cells::to_text(g, 6), " bcd\nfghi\nl\n");
}

TEST(CellGrid, AnOutlineKeepsTheLinesOfTheCellsItsClipMeets) {
  // A card at y = 1.35 in a strip clipped at its top edge: its top line
  // takes row 1, which the clip meets; the clip's right edge at 5.5 still
  // meets column 5, and nothing lies beyond it.
  Scene s(bg);
  s.push_clip(Rect{0, 1.35f, 5.5f, 3});
  s.stroke_rect(Rect{0, 1.35f, 6, 3}, red);
  s.pop_clip();
  const CellGrid g = gfx::tui::render_cells(s, 7, 5);
  EXPECT_EQ(gfx::cells::to_text(g, 7),
            "\n\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x90\n"
            "\xE2\x94\x82    \xE2\x94\x82\n\xE2\x94\x82    \xE2\x94\x82\n"
            "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x98\n");
}

TEST(CellGrid, CaretBarOnlyOverEmptyCells) {
  Scene s(bg);
  s.nodes.push_back(text("a", 1, 0));
  s.fill_rect(Rect{0.2f, 0, 0.2f, 1}, Color{0, 0, 1, 1});
  s.fill_rect(Rect{1.2f, 0, 0.2f, 1}, Color{0, 0, 1, 1});
  const CellGrid g = gfx::tui::render_cells(s, 3, 1);
  EXPECT_EQ(at(g, 3, 0, 0).ch, 0x258Fu);
  EXPECT_EQ(at(g, 3, 0, 0).fg, (Color{0, 0, 1, 1}));
  EXPECT_EQ(at(g, 3, 1, 0).ch, U'a');
  EXPECT_EQ(at(g, 3, 1, 0).fg, red);
}

TEST(CellGrid, AFocusedFieldTwoRowsHighKeepsItsTextOffItsOutline) {
  // A focused field of two rows has no row inside its outline: the outline
  // keeps its sides, and the text and caret stand between them.
  Scene s(bg);
  s.stroke_rounded_rect(Rect{0, 0, 8, 2}, red, 0.4f);
  s.nodes.push_back(text("ab", 2, 0.5f));
  s.fill_rect(Rect{4, 0.5f, 0.16f, 1}, Color{0, 0, 1, 1});
  const CellGrid g = gfx::tui::render_cells(s, 8, 2);
  EXPECT_EQ(gfx::cells::to_text(g, 8), "\u2502 ab\u258f  \u2502\n\u2502      \u2502\n");
  EXPECT_EQ(at(g, 8, 4, 0).fg, (Color{0, 0, 1, 1}));
}

TEST(CellGrid, OpaqueFillsClearTextAndTranslucentOnesTint) {
  Scene s(bg);
  s.nodes.push_back(text("abcd", 0, 0));
  s.fill_rect(Rect{0, 0, 2, 1}, Color{0, 1, 0, 1});
  s.fill_rect(Rect{2, 0, 2, 1}, Color{0, 0, 1, 0.25f});
  const CellGrid g = gfx::tui::render_cells(s, 4, 1);
  EXPECT_EQ(at(g, 4, 0, 0).ch, U' ');
  EXPECT_EQ(at(g, 4, 0, 0).bg, (Color{0, 1, 0, 1}));
  EXPECT_EQ(at(g, 4, 0, 0).fg, red);  // unchanged
  EXPECT_EQ(at(g, 4, 2, 0).ch, U'c');
  EXPECT_FLOAT_EQ(at(g, 4, 2, 0).fg.r, 0.75f);
  EXPECT_FLOAT_EQ(at(g, 4, 2, 0).fg.b, 0.25f);
  EXPECT_FLOAT_EQ(at(g, 4, 2, 0).bg.b, 0.3f * 0.75f + 0.25f);
}

TEST(CellGrid, ABarThinnerThanARowTakesTheRowOfItsMiddle) {
  // A progress bar just under a card's bottom line: 0.35 high across the
  // boundary of rows 0 and 1, its middle in row 1.
  Scene s(bg);
  s.stroke_rect(Rect{0, -2, 4, 2.9f}, red);
  s.fill_rect(Rect{0, 0.9f, 4, 0.35f}, Color{0, 1, 0, 1});
  const CellGrid g = gfx::tui::render_cells(s, 4, 2);
  EXPECT_EQ(gfx::cells::to_text(g, 4), "\xE2\x94\x94\xE2\x94\x80\xE2\x94\x80\xE2\x94\x98\n\n");
  EXPECT_EQ(at(g, 4, 0, 0).bg, bg);
  EXPECT_EQ(at(g, 4, 0, 1).bg, (Color{0, 1, 0, 1}));
}

TEST(CellGrid, FullyTransparentItemsLeaveTheCellsAlone) {
  // A faded-out label or outline, a caret and a poster at opacity 0 over
  // text and a blank cell: the cells stay as if they were not there.
  auto grid = [](const std::function<void(Scene&)>& add) {
    Scene s(bg);
    s.nodes.push_back(text("abc", 0, 0));
    s.nodes.push_back(text("efg", 0, 1));
    add(s);
    return gfx::tui::render_cells(s, 4, 2);
  };
  auto faded = [](const std::function<void(Scene&)>& add) {
    return [add](Scene& s) {
      s.push_opacity(0);
      add(s);
      s.pop_opacity();
    };
  };
  const CellGrid plain = grid([](Scene&) {});
  const std::function<void(Scene&)> items[] = {
      [](Scene& s) { s.nodes.push_back(text("xy", 1, 0, Color{0, 1, 0, 0})); },
      faded([](Scene& s) { s.nodes.push_back(text("xy", 1, 1)); }),
      faded([](Scene& s) { s.stroke_rounded_rect(Rect{0, 0, 4, 2}, red, 0.5f); }),
      faded([](Scene& s) { s.fill_rect(Rect{3, 1, 0.2f, 1}, red); }),
      faded([](Scene& s) {
        s.image(Rect{0, 0, 2, 2}, *gfx::bitmap::Bitmap::from_rgba_vec(1, 1, {255, 0, 0, 255}, false));
      }),
  };
  for (std::size_t k = 0; k < std::size(items); ++k) {
    const CellGrid g = grid(items[k]);
    EXPECT_EQ(gfx::cells::to_text(g, 4), "abc\nefg\n") << k;
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_TRUE(gfx::tui::cells_equal(g[i], plain[i])) << k << ", " << i;
  }
}

TEST(CellGrid, FilledPathsOnlyTintTheBackground) {
  Scene s(bg);
  s.nodes.push_back(text("abcd", 0, 0));
  gfx::Path box;
  box.move_to(1, 0).line_to(3, 0).line_to(3, 1).line_to(1, 1).close();
  s.fill_path(box, Color{1, 1, 0, 1});
  const CellGrid g = gfx::tui::render_cells(s, 4, 1);
  EXPECT_EQ(gfx::cells::to_text(g, 4), "abcd\n");
  EXPECT_EQ(at(g, 4, 0, 0).bg, bg);
  for (int c = 1; c <= 2; ++c) {
    EXPECT_EQ(at(g, 4, c, 0).bg, (Color{1, 1, 0, 1})) << c;
    EXPECT_EQ(at(g, 4, c, 0).fg, red);
  }
  EXPECT_EQ(at(g, 4, 3, 0).bg, bg);
}

TEST(CellGrid, OutlinesWithoutARowInsideKeepOnlyTheirSides) {
  struct Case {
    Rect r;
    bool rounded;
    const char* text;
  } cases[] = {
      {{0, 0, 1, 5}, false, "\n\n\n\n\n"},
      {{0, 0, 2, 2}, false, "\n\n\n\n\n"},  // no column between the sides
      {{0, 0, 4, 2}, true, "\xE2\x94\x82  \xE2\x94\x82\n\xE2\x94\x82  \xE2\x94\x82\n\n\n\n"},
      {{0, 1.5f, 4, 1}, false, "\n\xE2\x94\x82  \xE2\x94\x82\n\n\n\n"},  // a selected row: its own row only
      {{0, 0, 4, 3}, true,
       "\xE2\x95\xAD\xE2\x94\x80\xE2\x94\x80\xE2\x95\xAE\n\xE2\x94\x82  \xE2\x94\x82\n"
       "\xE2\x95\xB0\xE2\x94\x80\xE2\x94\x80\xE2\x95\xAF\n\n\n"},
  };
  for (const auto& c : cases) {
    Scene s(bg);
    if (c.rounded) s.stroke_rounded_rect(c.r, red, 0.5f);
    else s.stroke_rect(c.r, red);
    EXPECT_EQ(gfx::cells::to_text(gfx::tui::render_cells(s, 5, 5), 5), c.text);
  }
}

TEST(CellGrid, ImagesUseUpperHalfBlocksWithTwoSamplesPerCell) {
  // 1 x 2 image: red over green, the lower texel half transparent.
  auto bm = gfx::bitmap::Bitmap::from_rgba_vec(1, 2, {255, 0, 0, 255, 0, 255, 0, 128}, false);
  ASSERT_TRUE(bm);
  Scene s(bg);
  s.nodes.push_back(text("z", 0, 0));
  s.image(Rect{0, 0, 1, 1}, *bm);
  const CellGrid g = gfx::tui::render_cells(s, 2, 1);
  const Cell& c = at(g, 2, 0, 0);
  EXPECT_EQ(c.ch, 0x2580u);
  EXPECT_EQ(c.fg, (Color{1, 0, 0, 1}));
  const float w = 128.0f / 255.0f;
  EXPECT_FLOAT_EQ(c.bg.r, 0.1f * (1 - w));
  EXPECT_FLOAT_EQ(c.bg.g, 0.2f * (1 - w) + w);
  EXPECT_EQ(c.size, 1.0f);
  EXPECT_EQ(at(g, 2, 1, 0).ch, U' ');
}

TEST(CellGrid, AnImageLeavesTheHalvesAndCellsItOnlyGrazes) {
  // Red over green; like a card's poster, it ends a little way into the row
  // of the title below it and a little way into the next column.
  auto bm = gfx::bitmap::Bitmap::from_rgba_vec(1, 2, {255, 0, 0, 255, 0, 255, 0, 255}, false);
  ASSERT_TRUE(bm);
  Scene s(bg);
  s.image(Rect{0, 0.5f, 1.4f, 1.7f}, *bm);
  s.nodes.push_back(text("Title", 0, 2));
  const CellGrid g = gfx::tui::render_cells(s, 5, 3);
  // Row 0: only the lower half lies in the image.
  EXPECT_EQ(at(g, 5, 0, 0).ch, 0x2580u);
  EXPECT_EQ(at(g, 5, 0, 0).fg, bg);
  EXPECT_EQ(at(g, 5, 0, 0).bg, red);
  EXPECT_EQ(at(g, 5, 0, 1).fg, red);
  EXPECT_EQ(at(g, 5, 0, 1).bg, (Color{0, 1, 0, 1}));
  // Column 1's centre is outside the image: untouched.
  for (int r = 0; r < 2; ++r) EXPECT_EQ(at(g, 5, 1, r).ch, U' ') << r;
  // Neither sample of row 2 is in the image: the title keeps the background.
  for (int c = 0; c < 5; ++c) EXPECT_EQ(at(g, 5, c, 2).bg, bg) << c;
  EXPECT_EQ(at(g, 5, 0, 2).ch, U'T');
}

TEST(CellGrid, ShadowsFillTheirGrownRectangle) {
  Scene s(bg);
  s.shadow(Rect{1, 1, 1, 1}, Color{0, 0, 0, 1}, 0.5f, 8.0f, 1, 0);  // grown by 1 on every side
  const CellGrid g = gfx::tui::render_cells(s, 5, 4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) {
      const bool in = c >= 1 && c <= 3 && r <= 2;
      EXPECT_EQ(at(g, 5, c, r).bg == (Color{0, 0, 0, 1}), in) << c << "," << r;
    }
}

TEST(CellDiff, WideCharactersAndContinuationsChangeTogether) {
  CellGrid a(6), b(6);
  b[0].ch = 0x4E2D;  // changed wide character at 0 drags 1
  b[1].ch = 0;
  b[4].ch = 0;  // changed continuation cell drags its left neighbour
  const auto flags = gfx::tui::diff_rows(a, b);
  EXPECT_EQ(flags, (std::vector<std::uint8_t>{1, 1, 0, 1, 1, 0}));

  CellGrid c(4), d(4);
  d[1].ch = 0x4E2D;  // only the wide character's colour changed: both cells are written
  c[1].ch = 0x4E2D;
  c[2].ch = d[2].ch = 0;
  d[1].fg = red;
  EXPECT_EQ(gfx::tui::diff_rows(c, d), (std::vector<std::uint8_t>{0, 1, 1, 0}));

  CellGrid e(2), f(2);
  f[1].fg.r = std::nanf("");
  e[1].fg.r = std::nanf("");
  EXPECT_EQ(gfx::tui::diff_rows(e, f), (std::vector<std::uint8_t>{0, 1}));  // NaN never equal
  f[1] = e[1] = Cell{};
  f[1].size = -0.0f;
  e[1].size = 0.0f;
  EXPECT_TRUE(gfx::tui::cells_equal(e[1], f[1]));
}

TEST(CellColours, TerminalColourBytes) {
  EXPECT_EQ((Color{1.2f, 0.5f, -0.1f, 0.3f}.to_bytes()), (std::array<std::uint8_t, 4>{255, 127, 0, 0}));
  EXPECT_EQ((Color{std::nanf(""), 1.0f, 0.999f, 1}.to_bytes()), (std::array<std::uint8_t, 4>{0, 255, 254, 0}));
}

TEST(GfxError, TextsCarryTheirPrefix) {
  EXPECT_EQ((gfx::Error{gfx::Error::InvalidInput{"x"}}.text()), "invalid input: x");
  EXPECT_EQ((gfx::Error{gfx::Error::Terminal{"raw mode"}}.text()), "terminal: raw mode");
  EXPECT_EQ((gfx::Error{gfx::Error::Window{"w"}}.text()), "window: w");
  EXPECT_EQ(fmt::format("{}", gfx::Error{gfx::Error::Io{"eof"}}), "io: eof");
}

}  // namespace cells_test
