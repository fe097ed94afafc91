/*
 * Lowers a single text input to scene nodes and checks what is drawn: text runs, caret, selection
 * fill and the visible window of a long value. Each test sets focus, caret or selection in the
 * runtime state, calls `frame`, then reads the result back from the fixture's last output. State
 * carries over from frame to frame, so several tests lower the same text twice: the first frame
 * makes the value known, the second shows the effect of state set in between.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lower_fixture.hpp"

namespace lower_field_test {

namespace {

using E = ui::Element<int>;
using ui::FrameArena;
using ui::Length;
using ui::element::key_id;
namespace rt = ui::runtime;
namespace lower = ui::runtime::lower;
using TextNode = gfx::scene::node::Text;
using Fill = gfx::scene::node::FillRect;

const std::string dots = "\xE2\x80\xA6";

struct Field : ui::test::LowerFixture {
  // Must match the id given to the field in `frame`, since focus, carets and selection anchors are
  // looked up by this key.
  std::uint64_t id = key_id("f");

  // `tweak` runs last, so it may replace the whole element, but it must do so before the field is
  // moved into the column.
  void frame(std::string_view value, float w, float h, bool multi = false,
             std::function<void(E&)> tweak = nullptr) {
    auto field = E::text_input(arena, value, nullptr).id("f").width(Length::fixed(w)).height(Length::fixed(h));
    std::get<ui::element::TextInputData<int>>(field.payload).multi_line = multi;
    if (tweak) tweak(field);
    auto root = E::column(arena).with([&](E& e) { e.append_child(std::move(field)); });
    lower_root(root, lower::FrameInfo{60, 30, {}, false});
  }
  std::vector<std::string> runs() const {
    std::vector<std::string> v;
    for (auto* t : all<TextNode>()) v.push_back(t->text);
    return v;
  }
  // The caret: the last fill 0.16 wide.
  const Fill* caret() const {
    // Null when no such fill was drawn. The pointer leads into `out`, so it holds only until the
    // next `frame`.
    const Fill* c = nullptr;
    for (auto* f : all<Fill>())
      if (f->rect.w == 0.16f) c = f;
    return c;
  }
  const rt::LayoutNode<int>& node() const { return out.nodes.at(0); }
};

TEST(FieldLowering, PlaceholderAndEmptyField) {
  Field f;
  f.st.focus = f.id;
  f.frame("", 20, 2, false, [](E& e) { e = std::move(e).placeholder("search"); });
  EXPECT_EQ(f.runs(), std::vector<std::string>{"search"});
  EXPECT_EQ(f.all<TextNode>()[0]->color, rt::Theme::dark().muted_text);
  EXPECT_EQ(f.all<TextNode>()[0]->x, 2.0f);
  ASSERT_NE(f.caret(), nullptr);
  EXPECT_EQ(f.caret()->rect.x, 2.0f);
  EXPECT_EQ(f.node().field_window, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));

  Field g;
  g.st.focus = g.id;
  g.frame("", 20, 2);
  EXPECT_TRUE(g.runs().empty());
  ASSERT_NE(g.caret(), nullptr);
  EXPECT_EQ(g.caret()->rect.x, 2.0f);
}

TEST(FieldLowering, OneLineWindowAroundTheCaret) {
  const std::string text(30, 'x');
  Field f;
  f.st.focus = f.id;
  f.frame(text, 14, 2);  // the application's text: the caret goes to the end
  ASSERT_EQ(f.runs().size(), 1u);
  EXPECT_EQ(f.runs()[0], dots + std::string(8, 'x'));
  // The window covers the 9 characters from 21 to 30. The ellipsis takes the place of the first,
  // which leaves 8 x's.
  EXPECT_EQ(f.node().field_window.first, 21u);
  EXPECT_EQ(f.caret()->rect.x, 2 + 9.0f);  // right of the last character

  f.st.carets[f.id] = 0;
  f.frame(text, 14, 2);
  EXPECT_EQ(f.runs()[0], std::string(9, 'x') + dots);
  EXPECT_EQ(f.node().field_window.first, 0u);
  EXPECT_EQ(f.caret()->rect.x, 2.0f);
}

TEST(FieldLowering, SelectionIsCutToTheWindow) {
  Field f;
  // Without this first frame the text would count as new in the next one, and the caret and anchor
  // set below would be lost.
  f.frame("abcdef", 20, 2);
  f.st.selection_anchors[f.id] = 1;
  f.st.carets[f.id] = 4;
  f.frame("abcdef", 20, 2);
  auto fills = f.all<Fill>();
  ASSERT_EQ(fills.size(), 2u);  // background, selection
  // Characters 1 to 4 with text starting at x = 2: the fill starts at 2 + 1 = 3 and is 3 wide. The
  // field has no focus, so no caret fill joins the count above.
  EXPECT_EQ(fills[1]->rect, (gfx::Rect{3, 0.5f, 3, 1}));
  const auto accent = rt::Theme::dark().accent;
  EXPECT_FLOAT_EQ(fills[1]->color.a, accent.a * 0.35f);
  // A new text from the application moves the caret to the end and drops the selection.
  f.frame("abcdefg", 20, 2);
  EXPECT_EQ(f.st.carets.at(f.id), 7u);
  EXPECT_FALSE(f.st.selection_anchors.contains(f.id));
  EXPECT_EQ(f.all<Fill>().size(), 1u);
}

TEST(FieldLowering, MaskHidesTheTextAndSkipsHighlighting) {
  Field f;
  bool called = false;
  f.frame("abc", 20, 2, false, [&](E& e) {
    e = std::move(e).mask(U'\u2022');
    std::get<ui::element::TextInputData<int>>(e.payload).colorize =
        ui::element::share([&](std::string_view) {
          called = true;
          return std::vector<ui::element::ColorRange>{};
        });
  });
  EXPECT_EQ(f.runs(), std::vector<std::string>{"\u2022\u2022\u2022"});
  EXPECT_FALSE(called);
  EXPECT_EQ(f.node().text, "abc");  // the node keeps the real text
}

TEST(FieldLowering, HighlightRangesSplitRunsAndStopAtTheEnd) {
  Field f;
  const gfx::scene::Color red{1, 0, 0, 1};
  f.frame("let x", 20, 2, false, [&](E& e) {
    std::get<ui::element::TextInputData<int>>(e.payload).colorize = ui::element::share([&](std::string_view) {
      // The gap at 3 to 4 becomes a run in the theme's colour, and the end at 99 is cut to the
      // text's 5 characters.
      return std::vector<ui::element::ColorRange>{{0, 3, red}, {4, 99, red}};
    });
  });
  EXPECT_EQ(f.runs(), (std::vector<std::string>{"let", " ", "x"}));
  auto t = f.all<TextNode>();
  EXPECT_EQ(t[0]->color, red);
  EXPECT_EQ(t[1]->color, rt::Theme::dark().text);
  EXPECT_EQ(t[2]->x, 6.0f);
}

TEST(FieldLowering, MultiLineScrollsToTheCaretRow) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "line" + std::to_string(i) + (i < 11 ? "\n" : "");
  Field f;
  f.st.focus = f.id;
  f.frame(text, 20, 6, true);  // 4 rows shown; the caret at the end is on row 11
  // The second number is the first row shown: 11 - 4 + 1 = 8.
  EXPECT_EQ(f.node().field_window, (std::pair<std::uint64_t, std::uint64_t>{0, 8}));
  EXPECT_EQ(f.runs(), (std::vector<std::string>{"line8", "line9", "line10", "line11"}));
  // Caret on row 9 (inside "line9").
  std::uint64_t row9 = 0;
  // Nine lines of 5 characters plus a line feed each put the start of row 9 at 54.
  for (int i = 0; i < 9; ++i) row9 += ("line" + std::to_string(i)).size() + 1;
  f.st.carets[f.id] = row9 + 2;
  f.frame(text, 20, 6, true);
  // Row 9 was already in view in the last frame, yet the window moves so that the caret's row is
  // the last one shown: 9 - 4 + 1 = 6.
  EXPECT_EQ(f.node().field_window.second, 6u);
  EXPECT_EQ(f.runs().front(), "line6");
  EXPECT_EQ(f.caret()->rect.x, 4.0f);
  EXPECT_EQ(f.caret()->rect.y, 1 + 3.0f);

  Field g;
  g.st.focus = g.id;
  g.frame("ab\n", 20, 6, true);  // caret at the end: the start of the last, empty row
  EXPECT_EQ(g.caret()->rect.x, 2.0f);
  EXPECT_EQ(g.caret()->rect.y, 2.0f);
}

}  // namespace

}  // namespace lower_field_test
