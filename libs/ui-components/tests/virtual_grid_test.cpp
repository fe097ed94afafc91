/*
 * Checks a grid that builds elements just for the rows near the viewport. The first tests compute
 * column metrics, the window of rows with the empty space above and below it, cell rectangles and
 * key bindings. The last one runs a hundred thousand items through a Driver, where scroll, move
 * and activate messages change the state that the next frame is built from.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.hpp"
#include "ui-components/virtual_grid.hpp"

namespace virtual_grid_test {

namespace {

using namespace uic_test;
namespace vg = ui::virtual_grid;
using ui::VirtualGridMsg;
using ui::VirtualGridSpec;
using ui::VirtualGridState;
const auto theme = ui::runtime::Theme::dark();

// Elements of the tree whose identifier is ("g", "cell", i) for some i.
template <class M>
std::size_t count_elements(const ui::Element<M>& e) {
  // Counts the element itself and everything below it; identifiers play no part in the count.
  std::size_t n = 1;
  if (const auto* kids = e.children_list())
    for (const auto& c : *kids) n += count_elements(c);
  // A scroll element keeps its content in its payload, not in its child list, so it needs a step
  // of its own.
  if (const auto* s = std::get_if<ui::element::ScrollData<M>>(&e.payload); s && s->content)
    n += count_elements(*s->content);
  return n;
}

TEST(VirtualGrid, Metrics) {
  VirtualGridSpec s;
  s.min_cell_width = 100;
  s.gap = 10;
  s.count = 5;
  // Two cells of at least 100 and a gap of 10 fit into 250, a third does not. The cells share what
  // is left, (250 - 10) / 2 = 120, and five items need three rows.
  auto m = vg::metrics(s, 250);
  EXPECT_EQ(m.columns, 2u);
  EXPECT_EQ(m.cell_width, 120.0f);
  EXPECT_EQ(m.rows, 3u);
  // A width below the minimum still gives one column, and its cell shrinks to the width available.
  m = vg::metrics(s, 50);
  EXPECT_EQ(m.columns, 1u);
  EXPECT_EQ(m.cell_width, 50.0f);
  // Height is width divided by aspect, so the lower limit avoids a division by zero: 50 / 0.1 =
  // 500.
  s.aspect = 0;  // limited to 0.1
  EXPECT_EQ(vg::metrics(s, 50).cell_height, 500.0f);
}

TEST(VirtualGrid, WindowBandsAndSpaces) {
  VirtualGridSpec s{"g", {{"first", 0}}, 100, 10, 10, 1, 0, 0};  // one column, E = 10, H = 0
  auto w = vg::window(s, std::nullopt);
  // Band 0 to 80: the header at 0, rows 0..8 (row 8 starts exactly at 80).
  ASSERT_FALSE(w.entries.empty());
  EXPECT_TRUE(w.entries.front().header);
  EXPECT_EQ(w.entries.back().row, 8u);
  EXPECT_EQ(w.top_space, 0.0f);
  EXPECT_EQ(w.content_height, 1000.0f);
  // Nine rows of 10 are built, so 90 of the 1000 units are not left to the space below.
  EXPECT_EQ(w.bottom_space, 1000.0f - 90.0f);
  // Far beyond the content: nothing built.
  w = vg::window(s, ui::element::ScrollViewport{0, 5000, 0, 0, 10, 50});
  EXPECT_TRUE(w.entries.empty());
  EXPECT_EQ(w.top_space, 0.0f);
  EXPECT_EQ(w.bottom_space, 1000.0f);
  // count 0: nothing, not even a header.
  s.count = 0;
  w = vg::window(s, std::nullopt);
  EXPECT_TRUE(w.entries.empty());
  EXPECT_EQ(w.content_height, 0.0f);
}

TEST(VirtualGrid, LastRowAndCellRects) {
  VirtualGridSpec s{"g", {{"A", 0}, {"B", 6}}, 10, 30, 9, 1, 1, 1};  // 3 columns of 9, E = 10, H = 2
  auto w = vg::window(s, std::nullopt);
  EXPECT_EQ(w.m.columns, 3u);
  EXPECT_EQ(w.m.rows, 4u);
  const auto& last = w.entries.back();
  EXPECT_EQ(last.end - last.first, 1u);  // 10 − 3 × 3
  // Cell 7 sits in row 2, column 1. Both section headers lie above it, as B starts at item 6, so
  // its y has two header heights of 2 plus two row strides.
  auto r = vg::cell_rect(7, w.m, s.sections, s.header_height, s.gap);
  EXPECT_FLOAT_EQ(r.x, 1 * (1 + w.m.cell_width));
  EXPECT_FLOAT_EQ(r.y, 2 * 2 + 2 * w.m.stride);
  FrameArena a;
  auto none = vg::build_virtual_grid(VirtualGridState{}, a, theme, s);
  EXPECT_EQ(none.handlers->bindings.size(), 4u);  // no Enter without a selection
  // Index 10 is one past the last of ten items and counts as no selection.
  auto beyond = vg::build_virtual_grid(VirtualGridState{10u, std::nullopt, false}, a, theme, s);
  EXPECT_EQ(beyond.handlers->bindings.size(), 4u);
  auto sel = vg::build_virtual_grid(VirtualGridState{9u, std::nullopt, true}, a, theme, s);
  EXPECT_EQ(sel.handlers->bindings.size(), 5u);
  // Moving up one row is a step of minus the column count.
  EXPECT_EQ(sel.handlers->bindings[2].second, VirtualGridMsg::move(-3));
  EXPECT_EQ(sel.handlers->bindings[4].second, VirtualGridMsg::activate(9));
}

std::string describe(const VirtualGridMsg& m) {
  switch (m.kind) {
    case VirtualGridMsg::Scrolled: return "scrolled";
    case VirtualGridMsg::Move: return "move:" + std::to_string(m.step);
    case VirtualGridMsg::Activate: return "activate:" + std::to_string(m.index);
  }
  return "?";
}

TEST(VirtualGrid, HundredThousandItemsBuildOnlyTheVisibleBand) {
  VirtualGridSpec spec{"g", {{"Films", 0}, {"More", 50000}}, 100000, 76, 12, 2, 1, 1};
  VirtualGridState st;
  std::vector<std::uint64_t> activated;
  std::map<std::string, VirtualGridMsg> by_text;
  std::size_t built = 0;
  Driver d(80, 24, [&](App&, FrameArena& a, float, float) {
    auto grid = vg::build_virtual_grid(st, a, theme, spec).height(Length::fill(1));
    // Must be counted before the next statement moves the grid away.
    built = count_elements(grid);
    return E::column(a).height(Length::fill(1)).child(std::move(grid).map_msg([&](VirtualGridMsg m) {
      auto t = describe(m);
      // Scroll messages share one text, so the latest metrics replace the older ones.
      by_text.insert_or_assign(t, std::move(m));
      return t;
    }));
  });
  d.rt.app.on_msg = [&](App&, const std::string& m) {
    const auto& msg = by_text.at(m);
    if (msg.kind == VirtualGridMsg::Scrolled) {
      st.scroll = msg.metrics;
      // Otherwise the user's own scrolling would compete with bringing the selection into view.
      st.reveal = false;
    } else if (msg.kind == VirtualGridMsg::Move) {
      // Signed arithmetic lets a negative step stop at 0 instead of wrapping around. Without a
      // selection, moves count from item 0.
      const auto cur = static_cast<std::int64_t>(st.selected.value_or(0));
      st.selected = static_cast<std::uint64_t>(std::clamp<std::int64_t>(cur + msg.step, 0, 99999));
      st.reveal = true;
    } else {
      activated.push_back(msg.index);
    }
  };
  d.frame();
  // The first frame is built before any scroll metrics are known; this one can use them.
  d.frame();
  ASSERT_TRUE(st.scroll);
  // 6 columns (12 wide, gap 1) of cells 6 high: a 24-row viewport shows
  // about 3.4 rows; the band holds three viewports.
  EXPECT_LT(built, 200u) << built;
  auto t = texts(*d.last);
  EXPECT_EQ(t.front(), "Films");
  // Scroll far down with the wheel; the band follows and stays small.
  for (int i = 0; i < 40; ++i) d.frame({wheel(10, 10, 30)});
  d.settle(0.5f);
  EXPECT_GT(st.scroll->offset_y, 200.0f);
  EXPECT_LT(built, 200u) << built;
  t = texts(*d.last);
  ASSERT_FALSE(t.empty());
  EXPECT_NE(t.front(), "0");
  render_png(*d.last, 80, 24, "virtual_grid");
  // Keys: focus the grid, move and activate.
  d.frame({key(Key::Tab)});
  d.frame({key(Key::Right), key(Key::Down)});
  d.settle(0.3f);
  // Right goes from 0 to 1, and Down adds the six columns: 7.
  EXPECT_EQ(st.selected, 7u);
  d.frame({key(Key::Enter)});
  EXPECT_EQ(activated, (std::vector<std::uint64_t>{7}));
  d.settle(1.5f);
  t = texts(*d.last);
  EXPECT_NE(std::find(t.begin(), t.end(), "item 7"), t.end());  // revealed again, highlighted
}

}  // namespace

}  // namespace virtual_grid_test
