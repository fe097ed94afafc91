/*
 * Checks how element trees become scene nodes, layout nodes and focus order, frame by frame. A
 * test builds a tree in its fixture's arena, lowers it at a chosen time and viewport size, then
 * reads the output left in the fixture or its text dump. Interaction state such as focus, hover
 * and scroll offsets outlives a frame, so tests set it before a call and examine what the next
 * call made of it. Order therefore matters: transitions, hover levels, focus history and caches
 * depend on the frames that came before. The terminal tests go one step further and render the
 * scene into a cell grid.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "gfx/cells.hpp"
#include "gfx/tui/grid.hpp"
#include "lower_fixture.hpp"

namespace lower_test {

namespace {

using E = ui::Element<int>;
using gfx::Rect;
using ui::FrameArena;
using ui::Length;
using ui::element::key_id;
namespace rt = ui::runtime;
namespace lower = ui::runtime::lower;
using gfx::scene::Node;
using gfx::scene::NodeKind;

// State carries over from one frame to the next within a fixture, so independent cases each build
// their own.
struct Fixture : ui::test::LowerFixture {
  // Time is in seconds and sizes are in layout units, where the tests' unstyled text takes one
  // unit per character and one per row. The defaults give a 30 by 12 viewport that is not a
  // terminal.
  const lower::FrameOutput<int>& frame(const E& root, double t = 0, float w = 30, float h = 12,
                                       bool terminal = false) {
    return lower_root(root, lower::FrameInfo{w, h, base::Instant::from_seconds(t), terminal});
  }
  // Linear search that returns the first node with this id, or null if there is none. The pointer
  // refers into out.nodes, so look it up again after lowering another frame.
  const rt::LayoutNode<int>* node(std::uint64_t id) const {
    for (const auto& n : out.nodes)
      if (n.id == id) return &n;
    return nullptr;
  }
  std::vector<const gfx::scene::node::Text*> texts() const { return all<gfx::scene::node::Text>(); }
};

TEST(Lower, GoldenFormControls) {
  Fixture f;
  auto& a = f.arena;
  auto root = E::column(a).with([&](E& e) {
    e.padding = {1, 2, 1, 2};
    e.gap = 1;
    e.append_child(E::text(a, "Title").with([](E& t) { t.bold = true; }));
    e.append_child(E::button(a, "Save", 1).id("save").width(Length::fixed(10)));
    e.append_child(E::checkbox(a, "Remember", true, 2).id("remember"));
    e.append_child(E::text_input(a, "hello", nullptr).id("name").width(Length::fixed(14)));
  });
  // Focus has to be set before the frame: the dump expects the name field to carry a second,
  // full-strength accent outline and a caret.
  f.st.focus = key_id("name");
  f.frame(root);
  // Positions follow from the padding, whose order is top, right, bottom, left. Rows start at 1,
  // then 1 + 1 high + 1 gap = 3, then 5 and 7. "Save" is centred in its button at 2 + (10 - 4) / 2
  // = 5, and the caret stands after five characters at 4 + 5 = 9.
  const std::string expected =
      "text \"Title\" at (2 1) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=1000\n"
      "fill (2 3 10 1) rgba(0.16 0.18 0.24 1) r=0.4\n"
      "text \"Save\" at (5 3) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0000\n"
      "fill (2 5.1 1.6 0.8) rgba(0.35 0.6 0.95 1) r=0.266667\n"
      "stroke (2 5.1 1.6 0.8) rgba(0.35 0.6 0.95 1) r=0.266667\n"
      "clip (2 5 10.5 1)\n"
      "transform (0.0466667 0 0 0.0233333 2.24 5.22)\n"
      "path cmds=3 stroke w=0.14 rgba(1 1 1 1)\n"
      "pop-transform\n"
      "pop-clip\n"
      "text \"Remember\" at (4.3 5) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0000\n"
      "fill (2 7 14 2) rgba(0.125 0.135 0.185 1) r=0.4\n"
      "stroke (2.2 7.1 13.6 1.8) rgba(0.35 0.6 0.95 0.3) r=0.4\n"
      "stroke (2.09 7.05 13.82 1.9) rgba(0.35 0.6 0.95 1) r=0.4\n"
      "clip (2 7 14 2)\n"
      "text \"hello\" at (4 7.5) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0000\n"
      "fill (9 7.5 0.16 1) rgba(0.35 0.6 0.95 1) r=0\n"
      "pop-clip\n";
  EXPECT_EQ(f.dump(), expected);
  // Nodes and focus order; the column records no node (not interactive).
  ASSERT_EQ(f.out.nodes.size(), 4u);
  EXPECT_EQ(f.out.nodes[0].node_kind, rt::node_kind::text);
  // The message given to the button is stored in its node's click slot, which is how a click finds
  // it.
  EXPECT_EQ(f.out.nodes[1].messages[rt::slot::click], 1);
  EXPECT_EQ(f.out.nodes[3].text, "hello");
  // Focus order follows the tree, and the title is left out because plain text takes no focus.
  EXPECT_EQ(f.out.focus_order, (std::vector<rt::FocusEntry>{{key_id("save"), 0}, {key_id("remember"), 0},
                                                              {key_id("name"), 0}}));
  // The same tree again gives the same scene.
  const auto first = f.out.scene.nodes;
  // The scene was copied first because this call replaces the fixture's output; a reference would
  // compare the new scene with itself.
  f.frame(root);
  EXPECT_EQ(f.out.scene.nodes, first);
}

TEST(Lower, GoldenDecoratedPanelWithScroll) {
  Fixture f;
  auto& a = f.arena;
  auto list = E::column(a).with([&](E& e) {
    for (int i = 0; i < 40; ++i) e.append_child(E::text(a, "row " + std::to_string(i)));
  });
  auto root = E::column(a).with([&](E& e) {
    e.padding = {1, 1, 1, 1};
    e.background = gfx::scene::Color{0.1f, 0.2f, 0.3f, 1};
    e.radius = 0.5f;
    e.shadow = ui::element::BoxShadow{{0, 0, 0, 0.5f}, 1.5f, 0, 0.5f};
    e.append_child(E::scroll(a, std::move(list)).id("list").height(Length::fixed(3)));
  });
  // With 15 of the 40 rows scrolled away and 3 rows visible, only rows 15 to 17 are drawn.
  f.st.scroll_offsets[key_id("list")] = {0, 15};
  f.st.last_frame_ids.insert(key_id("list"));
  f.frame(root, 0, 12, 6);
  const std::string expected =
      "shadow (0 0 12 6) rgba(0 0 0 0.5) r=0.5 blur=1.5 d=(0 0.5)\n"
      "fill (0 0 12 6) rgba(0.1 0.2 0.3 1) r=0.5\n"
      "clip (1 1 10 3)\n"
      "text \"row 15\" at (1 1) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0000\n"
      "text \"row 16\" at (1 2) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0000\n"
      "text \"row 17\" at (1 3) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0000\n"
      "pop-clip\n"
      // thumb = max(9 / 40, 1) = 1, top = 15 / 37 × 2
      "fill (10.15 1.96081 0.7 0.7) rgba(0.5 0.52 0.56 0.7) r=0.35\n";
  EXPECT_EQ(f.dump(), expected);
  // Rows scrolled out keep their laid-out nodes, with an empty visible rectangle.
  EXPECT_EQ(f.out.nodes.size(), 41u);
  // Node 0 is the scroll element, so node 1 is "row 0", far above the visible part.
  EXPECT_EQ(f.out.nodes[1].rect.h, 0.0f);
  EXPECT_EQ(f.out.nodes[0].node_kind, rt::node_kind::scroll);
  // The sizes are those of the scrolled content: 10 wide, which is the panel's 12 less its
  // padding, and 40 rows tall.
  EXPECT_EQ(f.out.nodes[0].sizes, (std::array<float, 2>{10, 40}));
}

TEST(Lower, ScrollBarsGeometry) {
  Fixture f;
  auto& a = f.arena;
  auto tall = E::empty(&a).height(Length::fixed(40));
  auto root = E::scroll(a, std::move(tall)).id("s");
  f.st.scroll_offsets[key_id("s")] = {0, 15};
  // The bar takes the last column, from x = 19, and the thumb is inset by 0.15 on each side, hence
  // x = 19.15. Its length is 10 × 10 / 40 = 2.5, less 0.3 for the two insets.
  f.frame(root, 0, 20, 10);
  auto fills = f.all<gfx::scene::node::FillRect>();
  ASSERT_EQ(fills.size(), 1u);
  // thumb 2.5, top 15 / 30 × 7.5 = 3.75: drawn from 3.9, 2.2 long
  EXPECT_FLOAT_EQ(fills[0]->rect.y, 3.9f);
  EXPECT_FLOAT_EQ(fills[0]->rect.h, 2.2f);
  EXPECT_FLOAT_EQ(fills[0]->rect.x, 19.15f);

  Fixture g;
  auto wide = E::empty(&g.arena).width(Length::fixed(400)).height(Length::fixed(1));
  auto hs = E::scroll(g.arena, std::move(wide)).id("h").with([](E& e) {
    // Horizontal scrolling is a flag in the element's payload. std::get throws if the payload
    // holds something other than ScrollData.
    std::get<ui::element::ScrollData<int>>(e.payload).horizontal = true;
  });
  g.frame(hs, 0, 20, 10);
  auto bars = g.all<gfx::scene::node::FillRect>();
  ASSERT_EQ(bars.size(), 1u);
  // The horizontal thumb is at least 2 long, against 1 for a vertical one.
  EXPECT_FLOAT_EQ(bars[0]->rect.w, 1.7f);  // thumb max(400 / 400, 2) = 2 long, less 0.3
  EXPECT_FLOAT_EQ(bars[0]->rect.y, 9.15f);
}

TEST(Lower, ButtonLabelPlacement) {
  struct Case {
    float width;
    std::string label;
    float x;
    std::string drawn;
  };
  // One column stays free on each side of the label. Width 10 centres "ab" at (10 - 2) / 2 = 4;
  // eleven letters are cut to the 8 that fit, from x = 1; width 3 leaves room for one letter.
  for (const Case& c : {Case{10, "ab", 4, "ab"}, Case{10, "abcdefghijk", 1, "abcdefgh"}, Case{3, "ab", 1, "a"}}) {
    Fixture f;
    auto b = E::button(f.arena, c.label, 1).width(Length::fixed(c.width));
    // The button sits in a row because a root element is stretched over the whole viewport, which
    // would override the fixed width under test.
    f.frame(E::row(f.arena).with([&](E& e) { e.append_child(std::move(b)); }));
    auto t = f.texts();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]->x, c.x) << c.label;
    EXPECT_EQ(t[0]->text, c.drawn);
  }
}

TEST(Lower, DisabledButtonAndHoverTint) {
  Fixture f;
  auto& a = f.arena;
  const auto theme = rt::Theme::dark();
  // Focus is put on the disabled button on purpose: it must still get no outline, no place in the
  // focus order and no click message.
  f.st.focus = key_id("b");
  f.frame(E::button(a, "go", 1).id("b").with([](E& e) { e.disabled = true; }));
  EXPECT_EQ(f.dump(),
            "fill (0 0 30 12) rgba(0.125 0.135 0.185 1) r=0.4\n"
            "text \"go\" at (14 5.5) rgba(0.5 0.52 0.56 1) size=1 font=0 flags=0000\n");
  EXPECT_TRUE(f.out.focus_order.empty());
  EXPECT_FALSE(f.out.nodes[0].messages[rt::slot::click]);

  // Entering a clickable row at 1/60 s per frame: level ≈ 0.34 after one frame.
  Fixture h;
  auto row = [&] { return E::row(h.arena).id("r").on_click(7); };
  // A first frame without hover fixes the start time, so the next one advances the level by
  // exactly one step of 1/60 s.
  h.frame(row(), 1.0f);
  h.st.hover = key_id("r");
  h.frame(row(), 1.0f + 1.0f / 60);
  const float level = h.st.hover_levels.at(key_id("r"));
  // The level approaches 1 exponentially with a time constant of 0.04 s. Leaving uses 0.12 s, so
  // the tint comes quickly and fades slowly.
  EXPECT_NEAR(level, 1 - std::exp(-1.0f / 60 / 0.04f), 1e-6);
  EXPECT_NEAR(level, 0.34f, 0.01f);
  auto tint = h.all<gfx::scene::node::FillRect>();
  ASSERT_EQ(tint.size(), 1u);
  EXPECT_FLOAT_EQ(tint[0]->color.a, theme.hover_tint.a * level);
  // Leaving: it falls by about 13 % per frame and goes once below 0.004.
  h.st.hover.reset();
  h.frame(row(), 1.0f + 2.0f / 60);
  EXPECT_NEAR(h.st.hover_levels.at(key_id("r")), level * std::exp(-1.0f / 60 / 0.12f), 1e-6);
  // From 0.34, about 33 falling frames bring the level below 0.004, so running up to frame 59
  // leaves a good margin. The entry is then erased, not kept at zero.
  for (int i = 3; i < 60; ++i) h.frame(row(), 1.0f + static_cast<float>(i) / 60);
  EXPECT_FALSE(h.st.hover_levels.contains(key_id("r")));
}

TEST(Lower, ToggleBoxAndStackLayers) {
  Fixture f;
  auto& a = f.arena;
  f.st.focus = key_id("t");
  // Each child of a stack gets its own layer, counted from 0 in child order. The column records no
  // node, so the third node is the button inside it.
  auto root = E::stack(a).with([&](E& e) {
    e.append_child(E::checkbox(a, "x", false, 1).id("t"));
    e.append_child(E::button(a, "b1", 2).id("b1"));
    e.append_child(E::column(a).with([&](E& c) {
      c.non_blocking = true;
      c.append_child(E::button(a, "b2", 3).id("b2"));
    }));
  });
  f.frame(root);
  ASSERT_EQ(f.out.nodes.size(), 3u);
  EXPECT_EQ(f.out.nodes[0].layer, 0);
  EXPECT_EQ(f.out.nodes[1].layer, 1);
  EXPECT_EQ(f.out.nodes[2].layer, 2);
  EXPECT_EQ(f.out.nodes[1].on_all_layers, 0);
  // The button takes this mark from its non-blocking parent column; the plain button one layer
  // below stays at 0.
  EXPECT_EQ(f.out.nodes[2].on_all_layers, 1);
  // Unchecked, focused: field fill with an accent outline, no tick.
  auto fills = f.all<gfx::scene::node::FillRect>();
  auto strokes = f.all<gfx::scene::node::StrokeRect>();
  // The toggle is the stack's first child, so its box is the first fill. It is 0.8 high, which
  // puts its top at (12 - 0.8) / 2 = 5.6.
  EXPECT_EQ(fills[0]->rect, (Rect{0, 5.6f, 1.6f, 0.8f}));  // the stack's 12 rows: box centred
  EXPECT_EQ(fills[0]->color, rt::Theme::dark().field);
  EXPECT_EQ(strokes[0]->color, rt::Theme::dark().accent);
  EXPECT_TRUE(f.all<gfx::scene::node::Path>().empty());
}

TEST(Lower, TerminalToggleBoxTakesWholeCellsBeforeItsLabel) {
  struct Case {
    float dx, dy, h;  // the toggle's offset from whole cells, and its height
    bool on;
  };
  // The cases mix whole-cell and fractional offsets on both axes, with checked and unchecked
  // boxes, and one toggle two rows high.
  const Case cases[] = {{0, 0, 1, true},     {0.5f, 0, 1, false}, {0, 0.5f, 1, true},
                        {0.5f, 0.5f, 1, true}, {0.3f, 0, 1, false}, {0, 0, 2, true}};
  constexpr int cols = 30, rows = 6;
  for (const Case& c : cases) {
    Fixture f;
    auto& a = f.arena;
    auto root = E::column(a).with([&](E& e) {
      e.padding = {1 + c.dy, 0, 0, 2 + c.dx};
      e.append_child(E::checkbox(a, "Remember", c.on, 1).height(Length::fixed(c.h)));
    });
    f.frame(root, 0, cols, rows, true);
    const gfx::CellGrid grid = gfx::tui::render_cells(f.out.scene, cols, rows);
    const std::string text = gfx::cells::to_text(grid, cols);
    // The label's cell is read back from the rendered text instead of being computed, so the test
    // fixes the box's place relative to the label whichever way a fractional offset is rounded.
    const auto at = text.find("Remember");
    ASSERT_NE(at, std::string::npos) << c.dx << "," << c.dy << "\n" << text;
    const auto line = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    const auto col = static_cast<int>(at - (line == 0 ? 0 : text.rfind('\n', at) + 1));
    const auto bg = f.out.scene.background;
    for (int r = 0; r < rows; ++r)
      for (int k = 0; k < cols; ++k) {
        const gfx::Cell& cell = grid[static_cast<std::size_t>(r * cols + k)];
        // U+2500 to U+257F is the Unicode box-drawing block.
        EXPECT_FALSE(cell.ch >= 0x2500 && cell.ch <= 0x257F) << "no outline pieces in a box under a row high\n" << text;
        const bool painted = cell.bg.r != bg.r || cell.bg.g != bg.g || cell.bg.b != bg.b;
        const bool in_box = r == line && (k == col - 2 || k == col - 1);
        // This is checked for every cell in both directions: the two cells just before the label
        // must be painted, and no other cell on the grid may differ from the scene's background.
        EXPECT_EQ(painted, in_box) << "cell " << k << "," << r << " at offset " << c.dx << "," << c.dy << " h " << c.h
                                   << "\n" << text;
      }
  }
}

TEST(Lower, TerminalRowKeepsItsIconAndItsSelectionOnTheRowOfItsText) {
  // A selected list row one line high, on whole cells or half a row down (a
  // list under a header and half a line of gap): its icon's character and the
  // sides that mark it stand on the row of its text, and a click on that
  // character reaches the icon.
  constexpr int cols = 30, rows = 6;
  for (const float dy : {0.0f, 0.5f}) {
    Fixture f;
    auto& a = f.arena;
    auto row = E::row(a).height(Length::fixed(1)).with([&](E& e) {
      e.padding = {0, 1, 0, 1};
      e.border_color = gfx::scene::Color{1, 0, 0, 1};
    });
    row.append_child(E::text(a, "First Light").width(Length::fill(1)));
    row.append_child(E::svg_icon(a, "M18 6L6 18M6 6l12 12", 1.6f).id("remove").width(Length::fixed(2)).height(
        Length::fixed(1)));
    auto root = E::column(a).with([&](E& e) { e.padding = {1 + dy, 0, 0, 2}; });
    root.append_child(std::move(row));
    f.frame(root, 0, cols, rows, true);
    const std::string text = gfx::cells::to_text(gfx::tui::render_cells(f.out.scene, cols, rows), cols);
    const auto lines = [&] {
      std::vector<std::string> v;
      // Only text ended by a newline is collected, so the size check below also requires each grid
      // row to end in one.
      for (std::size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
        v.push_back(text.substr(at, next - at));
      return v;
    }();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(rows)) << text;
    for (int r = 0; r < rows; ++r) {
      const std::string& l = lines[static_cast<std::size_t>(r)];
      const bool texted = l.find("First Light") != std::string::npos;
      // At an offset of 0.5 the list row spans 1.5 to 2.5, yet its text must still land on grid
      // row 1. The next two checks tie the cross and the vertical border pieces to that same row,
      // so neither may appear elsewhere.
      EXPECT_EQ(texted, r == 1) << "offset " << dy << "\n" << text;
      EXPECT_EQ(l.find("\u2715") != std::string::npos, texted) << "offset " << dy << "\n" << text;
      EXPECT_EQ(l.find("\u2502") != std::string::npos, texted) << "offset " << dy << "\n" << text;
    }
    const auto* icon = f.node(key_id(std::string_view("remove")));
    ASSERT_NE(icon, nullptr);
    // The text before the cross is decoded first because the border piece takes three bytes in
    // UTF-8 but one cell; a byte offset would place the click too far right.
    const std::size_t col = base::utf8::decode(lines[1].substr(0, lines[1].find("\u2715"))).size();
    // Adding a half aims the click at the middle of the cell, and 1.5 is the middle of grid row 1.
    const float x = static_cast<float>(col) + 0.5f, y = 1.5f;
    EXPECT_TRUE(x >= icon->rect.x && x < icon->rect.x + icon->rect.w && y >= icon->rect.y &&
                y < icon->rect.y + icon->rect.h)
        << "offset " << dy << ": the click at " << x << "," << y << "\n" << text;
  }
}

TEST(Lower, ImageIsFittedAndCentred) {
  Fixture f;
  auto bm = gfx::bitmap::Bitmap::from_rgba_vec(192, 108, std::vector<std::uint8_t>(192 * 108 * 4, 255), true);
  ASSERT_TRUE(bm);
  f.frame(E::row(f.arena).with([&](E& e) {
    e.append_child(E::image(*bm).width(Length::fixed(4)).height(Length::fixed(1)));
  }));
  // 32 × 16 pixels for 192 × 108: k = min(32/192, 16/108); the same shape as 1920 × 1080 in 40 × 10 scaled down.
  auto img = f.all<gfx::scene::node::Image>();
  ASSERT_EQ(img.size(), 1u);
  // A cell counts as 8 by 16 pixels. Height is the tighter limit, 16 / 108 ≈ 0.148, so the image
  // fills the one row and is 192 × 0.148 / 8 ≈ 3.56 columns wide, leaving about 0.22 on each side.
  const float k = std::min(32.0f / 192, 16.0f / 108);
  EXPECT_FLOAT_EQ(img[0]->rect.w, 192 * k / 8);
  EXPECT_FLOAT_EQ(img[0]->rect.h, 1.0f);
  EXPECT_FLOAT_EQ(img[0]->rect.x, (4 - 192 * k / 8) * 0.5f);
}

TEST(Lower, CanvasPaintsInSquareUnitsAndKeepsAnimating) {
  Fixture f;
  float got_w = 0, got_h = 0, got_t = 0;
  // The callback writes to the locals by reference, so they must outlive the frame that paints it.
  auto paint = ui::element::share([&](gfx::scene::Scene& s, float w, float h, float t) {
    got_w = w;
    got_h = h;
    got_t = t;
    s.fill_rect({0, 0, 1, 1}, {1, 0, 0, 1});
  });
  f.frame(E::custom_paint(paint).width(Length::fixed(8)).height(Length::fixed(3)).with([](E&) {}), 2.5f);
  // A canvas unit is two columns wide and one row high, so 30 columns become 15 units. The scale
  // of 2 in the expected transform turns them back into columns.
  EXPECT_EQ(got_w, 15.0f);  // the root gets the whole 30 × 12 viewport
  EXPECT_EQ(got_h, 12.0f);
  EXPECT_EQ(got_t, 2.5f);
  EXPECT_EQ(f.st.animation_requested, 1);
  EXPECT_EQ(f.dump(),
            "clip (0 0 30 12)\n"
            "transform (2 0 0 1 0 0)\n"
            "fill (0 0 1 1) rgba(1 0 0 1) r=0\n"
            "pop-transform\n"
            "pop-clip\n");
}

TEST(Lower, EnterTransitionFadesAndSlidesIn) {
  Fixture f;
  auto build = [&](bool with) {
    return E::column(f.arena).with([&](E& e) {
      if (with)
        e.append_child(E::text(f.arena, "hi").id("t").with([](E& t) {
          t.appear_duration = 0.25f;
          t.slide_offset = std::pair{0.0f, 2.0f};
        }));
    });
  };
  // The text is absent here and present in the next frame, so its entrance is timed from 10.0.
  f.frame(build(false), 9.9f);
  f.frame(build(true), 10.0f);
  // Transparent and shifted by the whole slide offset.
  EXPECT_EQ(f.dump(),
            "transform (1 0 0 1 0 2)\n"
            "text \"hi\" at (0 0) rgba(0.85 0.86 0.88 0) size=1 font=0 flags=0000\n"
            "pop-transform\n");
  EXPECT_EQ(f.st.animate_until, base::Instant::from_seconds(10.25));
  f.frame(build(true), 10.125f);
  auto t = f.texts();
  // Opacity rises linearly, so halfway through it is 0.5, while the slide is already down to (1 -
  // 0.5)³ = 1/8 of its offset.
  EXPECT_NEAR(t[0]->color.a, 0.5f, 1e-5);
  auto tr = f.all<gfx::scene::node::PushTransform>();
  ASSERT_EQ(tr.size(), 1u);  // 1/8 of the offset (0.25) is left: drawn at the nearest whole unit
  EXPECT_EQ(tr[0]->transform.ty, 0.0f);
  f.frame(build(true), 10.25f);
  // At exactly the full duration the transition is over: the transform pair is gone and the end
  // time no longer counts as animating.
  EXPECT_EQ(f.dump(), "text \"hi\" at (0 0) rgba(0.85 0.86 0.88 1) size=1 font=0 flags=0000\n");
  EXPECT_FALSE(f.st.is_animating(base::Instant::from_seconds(10.25)));

  // Removed at 20: the snapshot fades out over the same duration.
  f.frame(build(true), 19.9f);
  f.frame(build(false), 20.0f);
  auto op = f.all<gfx::scene::node::PushOpacity>();
  ASSERT_EQ(op.size(), 1u);
  EXPECT_EQ(op[0]->alpha, 1.0f);
  f.frame(build(false), 20.125f);
  op = f.all<gfx::scene::node::PushOpacity>();
  ASSERT_EQ(op.size(), 1u);
  // The way out is not linear like the way in: halfway through, the opacity is 1/8, not 1/2.
  EXPECT_NEAR(op[0]->alpha, 0.125f, 1e-6);
  // The tree no longer contains the text, so what is drawn here comes from the snapshot.
  EXPECT_EQ(f.texts().size(), 1u);
  f.frame(build(false), 20.25f);
  EXPECT_TRUE(f.out.scene.nodes.empty());
  EXPECT_TRUE(f.st.exiting.empty());
}

TEST(Lower, ElementAlreadyShownDoesNotAnimateWhenItGainsATransition) {
  Fixture f;
  auto plain = [&] { return E::text(f.arena, "x").id("x"); };
  f.frame(plain(), 1.0f);
  // The id was already present in the previous frame, so gaining a duration is not an entrance and
  // the text stays fully opaque.
  f.frame(plain().with([](E& e) { e.appear_duration = 0.5f; }), 1.1f);
  EXPECT_EQ(f.texts()[0]->color.a, 1.0f);
}

TEST(Lower, NestedTransitionsFadeOnceThroughTheOuterSnapshot) {
  Fixture f;
  auto build = [&](bool with) {
    return E::column(f.arena).with([&](E& e) {
      if (with)
        e.append_child(E::column(f.arena).id("outer").with([&](E& o) {
          o.appear_duration = 0.2f;
          o.append_child(E::text(f.arena, "in").id("inner").with([](E& t) { t.appear_duration = 0.2f; }));
        }));
    });
  };
  f.frame(build(true), 1.0f);
  // One second is well past the 0.2 s entrance, so both elements have settled before they are
  // removed.
  f.frame(build(true), 2.0f);
  f.frame(build(false), 3.0f);
  // Both removed elements are tracked, but only one is drawn. The outer snapshot already contains
  // the inner text, so drawing the inner one too would show it twice.
  EXPECT_EQ(f.st.exiting.size(), 2u);
  EXPECT_EQ(f.all<gfx::scene::node::PushOpacity>().size(), 1u);
  EXPECT_EQ(f.texts().size(), 1u);
}

TEST(Lower, DragGhostFollowsThePointer) {
  Fixture f;
  auto build = [&] {
    return E::column(f.arena).with([&](E& e) {
      e.append_child(E::row(f.arena).id("card").with([&](E& r) {
        r.handler_block().drag_payload = 99;
        r.background = gfx::scene::Color{1, 1, 1, 1};
      }).height(Length::fixed(2)));
    });
  };
  // The pointer went from (1, 1) to (4, 2), so the ghost is expected shifted by (3, 1). The card
  // stays in place and its ghost is drawn after it at 0.8 opacity.
  f.st.press = rt::PointerPress{key_id("card"), 99, {1, 1}, {4, 2}, true, false, std::nullopt};
  f.st.drag_target.kind = rt::DragTarget::Kind::NoTarget;
  f.frame(build());
  EXPECT_EQ(f.dump(),
            "fill (0 0 30 2) rgba(1 1 1 1) r=0\n"
            "transform (1 0 0 1 3 1)\n"
            "opacity 0.8\n"
            "fill (0 0 30 2) rgba(1 1 1 1) r=0\n"
            "pop-opacity\n"
            "pop-transform\n");
  EXPECT_EQ(f.st.drag_ghost_key, 99u);
}

TEST(Lower, FocusReturnsToTheLatestElementStillPresent) {
  Fixture f;
  auto build = [&](std::vector<std::string> names) {
    return E::column(f.arena).with([&](E& e) {
      for (auto& n : names) e.append_child(E::button(f.arena, n, 1).id(n));
    });
  };
  for (const char* n : {"a", "b", "c"}) {
    f.st.focus = key_id(n);
    // Focus is assigned directly, so a frame has to run after each change for it to enter the
    // history; setting all three and lowering once would leave only "c".
    f.frame(build({"a", "b", "c"}));
  }
  // With "c" gone, focus falls back to "b", the next most recent; later to "a", and to nothing
  // once no candidate is left.
  f.frame(build({"a", "b"}));
  EXPECT_EQ(f.st.focus, key_id("b"));
  f.frame(build({"a"}));
  EXPECT_EQ(f.st.focus, key_id("a"));
  f.frame(build({}));
  EXPECT_FALSE(f.st.focus);

  // Twenty different elements in turn: the 16 most recent remain.
  Fixture g;
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("e" + std::to_string(i));
  for (auto& n : names) {
    g.st.focus = key_id(n);
    g.frame(build(names));
  }
  ASSERT_EQ(g.st.focus_history.size(), 16u);
  // The oldest entry is in front: of e0 to e19, the first four have been dropped.
  EXPECT_EQ(g.st.focus_history.front(), key_id("e4"));
  EXPECT_EQ(g.st.focus_history.back(), key_id("e19"));
}

TEST(Lower, ScreenSelectionHighlightAndCopy) {
  Fixture f;
  std::string clipboard;
  // The stub ignores the selection and returns fixed text and rectangles, so the test covers what
  // is done with the answer, not the extraction. The rectangles cover "lo" in the first row and
  // "wor" in the second.
  f.st.hooks.extract_selection = [](const gfx::scene::Scene&, std::uint64_t w, std::uint64_t h,
                                     const rt::TextSelection&) {
    EXPECT_EQ(w, 30u);
    EXPECT_EQ(h, 12u);
    return rt::SelectionText{"lo\nwor", {{3, 0, 2, 1}, {0, 1, 3, 1}}};
  };
  f.st.hooks.set_clipboard = [&](const std::string& s) { clipboard = s; };
  auto root = E::column(f.arena).with([&](E& e) {
    e.append_child(E::text(f.arena, "hello"));
    e.append_child(E::text(f.arena, "world"));
  });
  f.frame(root);  // the first frame sets the viewport, which clears any selection
  f.st.text_selection = rt::TextSelection{3, 0, 3, 1, std::nullopt};
  f.st.copy_requested = 1;
  f.frame(root);
  auto fills = f.all<gfx::scene::node::FillRect>();
  ASSERT_EQ(fills.size(), 2u);
  const auto accent = rt::Theme::dark().accent;
  EXPECT_EQ(fills[0]->rect, (Rect{3, 0, 2, 1}));
  EXPECT_EQ(fills[1]->color, (gfx::scene::Color{accent.r, accent.g, accent.b, accent.a * 0.35f}));
  // The highlight comes last in the scene, so it lies over the text; at 0.35 of the accent's alpha
  // the letters still show through.
  EXPECT_TRUE(std::holds_alternative<gfx::scene::node::FillRect>(f.out.scene.nodes.back().as_variant()));
  EXPECT_EQ(f.st.selected_text, "lo\nwor");
  EXPECT_EQ(clipboard, "lo\nwor");
  // A copy request is used up by the frame that serves it, otherwise the next frame would copy
  // again.
  EXPECT_EQ(f.st.copy_requested, 0);
}

TEST(Lower, ViewportChangeInWholeCellsClearsCaches) {
  Fixture f;
  auto root = [&] {
    return E::column(f.arena).with([&](E& e) {
      e.append_child(E::column(f.arena).cache_key(5).height(Length::fixed(3)).with(
          [&](E& c) { c.append_child(E::text(f.arena, "m")); }));
    });
  };
  f.frame(root(), 0, 100, 40.6f);
  // Set after the first frame, because that frame establishes the viewport and would clear it.
  f.st.text_selection = rt::TextSelection{};
  ASSERT_TRUE(f.st.layout_memo.contains(5));
  // 40.6 and 40.9 both count as 40 whole rows, so nothing is cleared; 41.0 is the first real
  // change.
  f.frame(root(), 0, 100, 40.9f);
  EXPECT_TRUE(f.st.layout_memo.contains(5));
  EXPECT_TRUE(f.st.text_selection);
  f.frame(root(), 0, 100, 41.0f);
  EXPECT_TRUE(f.st.text_selection == std::nullopt);
  EXPECT_TRUE(f.st.layout_memo.contains(5));  // cleared, then filled again by this frame's layout
  EXPECT_EQ(f.st.layout_memo.hits(), 1u);     // only the 40.9 frame hit
}

TEST(Lower, StateOfVanishedElementsIsForgotten) {
  Fixture f;
  auto with_field = [&](bool present) {
    return E::column(f.arena).with([&](E& e) {
      if (present) e.append_child(E::text_input(f.arena, "abc", nullptr).id("f"));
    });
  };
  f.frame(with_field(true));
  f.st.carets[key_id("f")] = 1;
  f.st.hover = key_id("f");
  // A frame with the field still present comes first, to show that the caret survives as long as
  // its element does.
  f.frame(with_field(true));
  EXPECT_EQ(f.st.carets.at(key_id("f")), 1u);
  f.frame(with_field(false));
  EXPECT_FALSE(f.st.carets.contains(key_id("f")));
  EXPECT_FALSE(f.st.text_values.contains(key_id("f")));
  // Hover must go too, or it would keep naming an element that is no longer there.
  EXPECT_FALSE(f.st.hover);
}

TEST(Lower, ChildIdsAreFnvOfParentAndIndex) {
  // Exact values are fixed here because elements without an explicit id are known by these hashes
  // from frame to frame.
  EXPECT_EQ(lower::child_id(0, 0), 590684067820433389ULL);
  EXPECT_EQ(lower::child_id(0, 1), 590682968308805178ULL);
  Fixture f;
  f.frame(E::column(f.arena).with([&](E& e) {
    e.append_child(E::text(f.arena, "a"));
    e.append_child(E::text(f.arena, "b"));
  }));
  // The root has no id and counts as parent 0. It records no node either, so node 1 is the second
  // text, child index 1.
  EXPECT_EQ(f.out.nodes[1].id, lower::child_id(0, 1));
}

}  // namespace

}  // namespace lower_test
