/*
 * Checks the command palette at three levels: the pure filter and width functions, the state
 * changes made by PaletteState::update, and the view. In the runtime test, input events reach the
 * view, its messages travel as strings to on_msg, and the originals are looked up again and handed
 * to update, whose result is the item to run. The last test inspects the built element tree
 * directly, without a driver.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "harness.hpp"
#include "ui-components/palette.hpp"

namespace palette_test {

namespace {

using namespace uic_test;
using ui::PaletteItem;
using ui::PaletteMsg;
using ui::PaletteState;
using U = std::vector<std::uint64_t>;
const auto theme = ui::runtime::Theme::dark();

TEST(Palette, FilterKeepsTheCallersOrder) {
  std::vector<PaletteItem> items = {{"Open vault", ""}, {"Settings", ""}, {"Sync now", "network"},
                                    {"Énergie", "power"}, {"zzz", "envelope"}};
  // The letters must occur in order but not side by side, over the label and then the detail:
  // "envelope" supplies the n and v for the last item. The result holds indices into the caller's
  // list, not a ranking.
  EXPECT_EQ(ui::palette::filter_items(items, "nv"), (U{0, 4}));  // Settings has no v; detail counts
  EXPECT_EQ(ui::palette::filter_items(items, ""), (U{0, 1, 2, 3, 4}));
  EXPECT_EQ(ui::palette::filter_items(items, "ÉN"), (U{3}));
  EXPECT_EQ(ui::palette::filter_items(items, "sn"), (U{1, 2}));
  EXPECT_EQ(ui::palette::filter_items(items, "xyz"), U{});
  // The panel takes the available width less 8, held between 20 and 52: 28 gives 20, 50 gives 42,
  // and 200 stops at 52.
  EXPECT_EQ(ui::palette::panel_width(10), 20.0f);
  EXPECT_EQ(ui::palette::panel_width(28), 20.0f);
  EXPECT_EQ(ui::palette::panel_width(50), 42.0f);
  EXPECT_EQ(ui::palette::panel_width(200), 52.0f);
}

TEST(Palette, UpdateTable) {
  PaletteState st{"abc", 4, true};
  EXPECT_EQ(st.update(PaletteMsg::query("ab")), std::nullopt);
  EXPECT_EQ(st.selected, 0u);  // a new query highlights the first row
  st.update(PaletteMsg::select(3));
  EXPECT_EQ(st.selected, 3u);
  // Opening returns the index from the message, not the highlighted row, which is still 3 here.
  EXPECT_EQ(st.update(PaletteMsg::open(9)), 9u);
  EXPECT_FALSE(st.open);
  st.open = true;
  EXPECT_EQ(st.update(PaletteMsg::close()), std::nullopt);
  EXPECT_FALSE(st.open);
  EXPECT_EQ(st.query, "ab");  // kept for the next opening
  // The stored selection may lie beyond a list that has become shorter, so it is clamped on use: 7
  // with 3 rows gives 2, and an empty list gives 0.
  EXPECT_EQ(ui::palette::highlighted(PaletteState{"", 7, true}, 3), 2u);
  EXPECT_EQ(ui::palette::highlighted(PaletteState{"", 7, true}, 0), 0u);
  FrameArena a;
  auto closed = ui::palette_view(PaletteState{}, a, theme, {}, 80, 24);
  EXPECT_EQ(closed.width(), Length::fixed(0));
  EXPECT_EQ(closed.height(), Length::fixed(0));
}

// The driver's app carries string messages, so each palette message needs a text that tells it
// apart from the others.
std::string describe(const PaletteMsg& m) {
  switch (m.kind) {
    case PaletteMsg::Query: return "query:" + m.text;
    case PaletteMsg::Select: return "select:" + std::to_string(m.index);
    case PaletteMsg::Open: return "open:" + std::to_string(m.index);
    case PaletteMsg::Close: return "close";
  }
  return "?";
}

TEST(Palette, TypingMovingOpeningAndClosingThroughTheRuntime) {
  std::vector<PaletteItem> items;
  for (int i = 0; i < 15; ++i) items.push_back({"command " + std::to_string(i), i % 2 ? "odd" : ""});
  items.push_back({"Open vault", "ctrl+o"});
  items.push_back({"Settings", ""});
  PaletteState st{"", 0, true};
  std::vector<std::uint64_t> ran;
  std::map<std::string, PaletteMsg> by_text;
  // The lambda holds st, items and by_text by reference, so they are declared before the driver
  // and outlive it.
  Driver d(80, 30, [&](App&, FrameArena& a, float w, float h) {
    return E::stack(a).child(E::column(a)).child(
        ui::palette_view(st, a, theme, items, w, h).map_msg([&](PaletteMsg m) {
          // The text has to be made before m is moved into the map on the next line.
          auto t = describe(m);
          by_text.insert_or_assign(t, std::move(m));
          return t;
        }));
  });
  d.rt.app.on_msg = [&](App&, const std::string& m) {
    // at() throws for a text the view never produced, so a stray message fails the test. An index
    // is recorded in ran only when update returns one.
    if (auto r = st.update(by_text.at(m))) ran.push_back(*r);
  };
  d.frame();
  d.settle(0.3f);
  auto t = texts(*d.last);
  EXPECT_NE(std::find(t.begin(), t.end(), "17"), t.end());  // the total alone for an empty query
  EXPECT_NE(std::find(t.begin(), t.end(), "command 9"), t.end());
  EXPECT_EQ(std::find(t.begin(), t.end(), "command 10"), t.end());  // ten rows at most
  // The search field has the focus from the start.
  d.frame({ch(U'c'), ch(U'o')});
  EXPECT_EQ(st.query, "co");
  d.settle(0.1f);
  t = texts(*d.last);
  EXPECT_NE(std::find(t.begin(), t.end(), "16 of 17"), t.end());  // the detail ctrl+o counts
  render_png(*d.last, 80, 30, "palette");
  // Four keys in one frame go 1, 2, 1, 2. Were they all judged against the state at the start of
  // the frame, the final Down would give 1.
  d.frame({key(Key::Down), key(Key::Down), key(Key::Up), key(Key::Down)});
  EXPECT_EQ(st.selected, 2u);
  d.frame({key(Key::Enter)});
  // Row 2 of the filtered list is also item 2, because the fifteen commands come first in the list
  // and all match "co".
  EXPECT_EQ(ran, (U{2}));
  EXPECT_FALSE(st.open);
  // Reopened as it was left; Escape closes without running anything.
  st.open = true;
  d.frame();
  EXPECT_EQ(st.query, "co");
  // The query was kept on closing, so two backspaces are needed before the new letters.
  d.frame({key(Key::Backspace), key(Key::Backspace), ch(U'n'), ch(U'v')});  // only Open vault
  d.settle(0.1f);
  t = texts(*d.last);
  EXPECT_NE(std::find(t.begin(), t.end(), "1 of 17"), t.end());
  d.frame({key(Key::Escape)});
  EXPECT_FALSE(st.open);
  EXPECT_EQ(ran, (U{2}));
  st.open = true;
  d.frame();
  d.frame({ch(U'q')});
  d.settle(0.1f);
  t = texts(*d.last);
  EXPECT_NE(std::find(t.begin(), t.end(), "no matches"), t.end());
  // With no matches Enter has nothing to run, so ran still holds the one earlier entry.
  d.frame({key(Key::Enter)});
  EXPECT_EQ(ran, (U{2}));
  // A press outside the panel closes it.
  d.click(1, 28);
  EXPECT_FALSE(st.open);
}

TEST(Palette, FifteenMatchesShowTenRowsInFifteenUnits) {
  std::vector<PaletteItem> items(15, PaletteItem{"x", ""});
  FrameArena a;
  auto modal = ui::palette_view(PaletteState{"", 14, true}, a, theme, items, 80, 40);
  // scrim → row → panel (wrapper) → content panel → results
  const auto& row = (*modal.children_list())[1];
  // Elements are reached by their position among their siblings, so a change in nesting breaks
  // these lines even when the picture stays the same.
  const auto& wrapper = (*row.children_list())[1];
  const auto& panel = (*wrapper.children_list())[0];
  const auto& results = (*panel.children_list())[1];
  // Ten rows in 15 units make a row 1.5 units high. The last item is highlighted, and its top is
  // at 14 * 1.5 = 21, the scroll position requested below.
  EXPECT_EQ(results.height(), Length::fixed(15));
  const auto& scroll = std::get<ui::element::ScrollData<PaletteMsg>>(results.payload);
  EXPECT_EQ(scroll.content->child_count(), 10u);
  EXPECT_TRUE(scroll.hide_scrollbar);
  EXPECT_EQ(results.handlers->scroll_request->y, 21.0f);  // the highlight lies below the shown rows
  auto small = ui::palette_view(PaletteState{"", 0, true}, a, theme, items, 80, 12);
  const auto& r2 = (*(*(*(*small.children_list())[1].children_list())[1].children_list())[0].children_list())[1];
  // A window only 12 high leaves 3 units for the results, which is two rows.
  EXPECT_EQ(r2.height(), Length::fixed(3));
}

}  // namespace

}  // namespace palette_test
