/*
 * Checks the table component from its plain functions up to a running view. Filter queries, number
 * parsing, sorting and completions run directly on small row sets; state updates and the scroll
 * window run on a bare state. The later view test drives a page: clicks and keys become table
 * messages, describe turns each into text for the application, and TablePage maps that text back
 * to the message and updates the state for the next frame. Filtered and sorted results hold
 * indices into the caller's rows, while a selection is a position in the visible list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "ui-components/table/table.hpp"

namespace table_test {

namespace {

using namespace uic_test;
namespace tbl = ui::table;
using tbl::TableMsg;
using tbl::TableRow;
using tbl::TableState;
using U = std::vector<std::uint64_t>;
const auto theme = ui::runtime::Theme::dark();

// The tests below rely on completions being on and on a single click selecting rather than
// opening; those that need the opposite change their own copy.
tbl::TableSpec films_spec() {
  return {{{"Title", Length::fill(2)}, {"Year", Length::fixed(6)}, {"Genre", Length::fill(1)}, {"name", Length::fixed(6)}},
          "films",
          true,
          false};
}

// Tests refer to these rows by index, so the order must stay. The set has a repeated title, names
// that differ in case, an empty and a non-numeric year, a row one cell short and a title holding a
// literal percent sign.
std::vector<TableRow> films() {
  return {
      {"Dune", "2021", "Drama science", "Bo"},          // 0
      {"Dune", "1984", "Science", "bo"},                // 1
      {"Paris, Texas", "1984", "Drama", "Bob"},         // 2
      {"Arrival", "2016", "Drama comedy", "al"},        // 3
      {"Heat", "", "Crime"},                            // 4: no name cell
      {"Brazil", "n/a", "Comedy", "x"},                 // 5
      {"bo% sale", "1999", "Comedy", "y"},              // 6
  };
}

// Comparisons and loose words must all hold for a row to stay. A comparison that has no value yet,
// or names an unknown column, is dropped and the rest still filters: "heat year>=" leaves the word
// heat, which keeps row 4.
TEST(TableFilter, QueriesToVisibleRows) {
  const auto spec = films_spec();
  const auto rows = films();
  struct Case {
    const char* query;
    U want;
  } cases[] = {
      {"", {0, 1, 2, 3, 4, 5, 6}},
      {"   \t ", {0, 1, 2, 3, 4, 5, 6}},
      {"dune", {0, 1}},
      {"title:dune", {0, 1}},
      {"not title:dune", {0, 1}},                 // the structure is not evaluated
      {"genre:drama or genre:comedy", {3}},       // every comparison must hold
      {"year>=1990", {0, 3, 5, 6}},               // n/a is compared as text with 1990
      {"year>=", {0, 1, 2, 3, 4, 5, 6}},          // still being typed
      {"heat year>=", {4}},
      {"year<1990", {1, 2, 4}},                   // the empty cell is text below "1990"
      {"(genre:drama", {}},                       // does not parse: plain text over every cell
      {"size:big", {0, 1, 2, 3, 4, 5, 6}},        // no such column
      {"size:big comedy", {3, 5, 6}},
      {"name=Bo", {0, 1}},
      {"name:bo", {0, 1, 2}},
      {"NAME!=bo", {2, 3, 4, 5, 6}},              // a missing cell reads as empty
      {"title LIKE \"bo%\"", {6}},                // no wildcards
      {"title NOT LIKE \"bo%\"", {6}},
      {"year IN (1984, 2016)", {}},               // the list text "1984,2016" must occur
      {"year:198", {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(tbl::filter_rows(c.query, spec.columns, rows), c.want) << c.query;
}

TEST(TableFilter, NumbersAndCases) {
  using tbl::filter::parse_number;
  EXPECT_EQ(parse_number("+1.5e3"), 1500.0);
  EXPECT_EQ(parse_number("-0"), -0.0);
  EXPECT_EQ(parse_number(".5"), 0.5);
  EXPECT_EQ(parse_number("5."), 5.0);
  EXPECT_TRUE(parse_number("INFINITY"));
  // NaN is unequal to itself, so this can check just that a value came back.
  EXPECT_TRUE(parse_number("-NaN"));
  // The whole text has to be a number: spaces around it, hex, a bare or unfinished exponent and a
  // decimal comma are all refused.
  for (const char* bad : {"", " 1", "1 ", "0x10", "1e", "e5", "+", "1,5", "nan(1)", "infinit"})
    EXPECT_FALSE(parse_number(bad)) << bad;
}

TEST(TableSort, NumbersByTotalOrderWordsByLowerCaseAndStableTies) {
  tbl::TableSpec spec{{{"v", Length::fixed(4)}}, "t", false, false};
  std::vector<TableRow> rows = {{"10"}, {"9"}, {"apple"}, {"Banana"}, {"-0"}, {"0"}, {"nan"}, {"inf"}, {"9"}, {}};
  TableState st;
  // The first sort message on a column sorts ascending; repeating it for the same column flips the
  // direction, as the later steps show.
  st.update(TableMsg::sort(0));
  EXPECT_EQ(st.sort_ascending, true);
  // Numbers compare as numbers only with numbers; the rest as lower-cased text.
  const auto asc = tbl::visible_rows(spec, st, rows);
  ASSERT_EQ(asc.size(), rows.size());
  auto pos = [&](std::uint64_t r) { return std::find(asc.begin(), asc.end(), r) - asc.begin(); };
  EXPECT_LT(pos(1), pos(0));   // 9 before 10
  EXPECT_LT(pos(1), pos(8));   // equal 9s keep their order
  EXPECT_LT(pos(4), pos(5));   // -0 below +0
  EXPECT_LT(pos(7), pos(6));   // +inf below NaN
  EXPECT_LT(pos(2), pos(3));   // apple before Banana
  st.update(TableMsg::sort(0));
  EXPECT_EQ(st.sort_ascending, false);
  const auto desc = tbl::visible_rows(spec, st, rows);
  auto dpos = [&](std::uint64_t r) { return std::find(desc.begin(), desc.end(), r) - desc.begin(); };
  // Descending puts 10 (row 0) ahead of 9 (row 1).
  EXPECT_LT(dpos(0), dpos(1));
  EXPECT_LT(dpos(1), dpos(8));  // ties stay in the caller's order when descending too
  st.update(TableMsg::sort(0));
  EXPECT_EQ(st.sort_ascending, true);
  st.update(TableMsg::sort(5));  // beyond the columns: all equal, filtered order
  EXPECT_EQ(tbl::visible_rows(spec, st, rows), (U{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Numbers compare as numbers and mixed pairs as text, which can form a cycle: 9 < 10 as numbers,
// "10" < "1a" and "1a" < "9" as text. No order satisfies all three pairs, so the test asks that
// each row index comes back exactly once, not for a certain order.
TEST(TableSort, MixedColumnsKeepEveryRowOnce) {
  tbl::TableSpec spec{{{"v", Length::fixed(4)}}, "t", false, false};
  std::vector<TableRow> base = {{"9"}, {"10"}, {"1a"}, {"2"}, {"b"}, {"-3"}, {"10"}, {"1a"}};
  // A fixed seed repeats the same shuffles on each run, so a failing round can be reproduced.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    auto rows = base;
    std::shuffle(rows.begin(), rows.end(), rng);
    TableState st;
    st.sort_ascending = round % 2 == 0;
    auto v = tbl::visible_rows(spec, st, rows);
    // Sorting the indices removes the display order; a lost or doubled row would then differ from
    // 0 to 7.
    std::sort(v.begin(), v.end());
    ASSERT_EQ(v, (U{0, 1, 2, 3, 4, 5, 6, 7}));
  }
}

// A completion pairs the label shown with the full query that results from taking it. Column
// titles match from their start, so "n" offers name but not Genre, and earlier words such as
// "dune" stay in front.
TEST(TableCompletions, ColumnNamesThenValues) {
  const auto spec = films_spec();
  std::vector<TableRow> rows = {{"a", "1999"}, {"b", "19"}, {"c", "1984"}, {"d", "1999"}};
  using C = tbl::Completion;
  using L = std::vector<C>;
  EXPECT_EQ(tbl::suggest_values(spec, "ye", rows), (L{{"Year:", "Year:"}}));
  EXPECT_EQ(tbl::suggest_values(spec, "dune ye", rows), (L{{"Year:", "dune Year:"}}));
  EXPECT_EQ(tbl::suggest_values(spec, "year", rows), L{});  // equal titles are not offered again
  EXPECT_EQ(tbl::suggest_values(spec, "n", rows), (L{{"name:", "name:"}}));
  // Values come in row order without repeats: 1999 appears once although two rows hold it, and 19
  // is left out because it equals what is typed.
  EXPECT_EQ(tbl::suggest_values(spec, "year:19", rows), (L{{"1999", "year:1999"}, {"1984", "year:1984"}}));
  EXPECT_EQ(tbl::suggest_values(spec, "year:19 ", rows), L{});
  EXPECT_EQ(tbl::suggest_values(spec, "", rows), L{});
  EXPECT_EQ(tbl::suggest_values(spec, "size:1", rows), L{});
  const auto f = films();
  // Bo and bo equal the typed value apart from case, so just Bob remains. The column name and
  // operator keep the user's spelling.
  EXPECT_EQ(tbl::suggest_values(spec, "NAME!=bo", f), (L{{"Bob", "NAME!=Bob"}}));
  EXPECT_EQ(tbl::suggest_values(spec, "genre:dr", f), (L{{"Drama science", "genre:Drama science"}, {"Drama", "genre:Drama"}, {"Drama comedy", "genre:Drama comedy"}}));
  auto off = spec;
  off.suggest_values = false;
  EXPECT_EQ(tbl::suggest_values(off, "ye", rows), L{});
}

// An open message hands its row index back to the caller; a query message returns nothing and
// changes the state in place.
TEST(TableState, UpdateTable) {
  TableState st;
  st.selected = 3;
  EXPECT_EQ(st.update(TableMsg::query("x")), std::nullopt);
  EXPECT_EQ(st.query, "x");
  EXPECT_FALSE(st.selected);  // typing clears the selection
  st.update(TableMsg::select(2));
  EXPECT_EQ(st.selected, 2u);
  EXPECT_TRUE(st.reveal_selection);
  st.update(TableMsg::scrolled({0, 4, 0, 0, 30, 10}));
  // Scrolling drops the wish to reveal the selection, so the list is not pulled back to it.
  EXPECT_FALSE(st.reveal_selection);
  EXPECT_EQ(st.viewport->offset_y, 4);
  EXPECT_EQ(st.update(TableMsg::open(17)), 17u);
  st.update(TableMsg::focus_query());
  EXPECT_EQ(st.focus_requests, 1u);
  EXPECT_EQ(tbl::selection_position(st, 0), std::nullopt);
  EXPECT_EQ(tbl::selection_position(st, 2), 1u);  // beyond the list: the last row
}

TEST(TableBody, WindowAndSpacers) {
  TableState st;
  // Without a viewport the window is the first 64 rows. Rows are one unit high, so the space below
  // is 1000 - 64 = 936.
  auto w = tbl::body_window(st, 1000);
  EXPECT_EQ(w.first, 0u);
  EXPECT_EQ(w.end, 64u);
  EXPECT_EQ(w.bottom, 936.0f);
  // The view covers 100.5 to 109.7. The window starts at row 100 and ends before 111, one row more
  // than the view touches, leaving 100 units above and 1000 - 111 = 889 below.
  st.viewport = ui::element::ScrollViewport{0, 100.5f, 0, 0, 40, 9.2f};
  w = tbl::body_window(st, 1000);
  EXPECT_EQ(w.first, 100u);
  EXPECT_EQ(w.end, 111u);
  EXPECT_EQ(w.top, 100.0f);
  EXPECT_EQ(w.bottom, 889.0f);
  st.viewport->offset_y = -5;
  EXPECT_EQ(tbl::body_window(st, 1000).first, 0u);
  // An offset past the end gives an empty window at 1000 instead of indices outside the list.
  st.viewport->offset_y = 5000;
  w = tbl::body_window(st, 1000);
  EXPECT_EQ(w.first, 1000u);
  EXPECT_EQ(w.end, 1000u);
  w = tbl::body_window(TableState{}, 0);
  EXPECT_EQ(w.top, 0.0f);
  EXPECT_EQ(w.bottom, 0.0f);
}

// Gives each message a text the application can carry and the log can compare. The viewport text
// leaves out its numbers, so the message itself has to be kept elsewhere.
std::string describe(const TableMsg& m) {
  switch (m.kind) {
    case TableMsg::Query: return "query:" + m.text;
    case TableMsg::Sort: return "sort:" + std::to_string(m.index);
    case TableMsg::Select: return "select:" + std::to_string(m.index);
    case TableMsg::Open: return "open:" + std::to_string(m.index);
    case TableMsg::Viewport: return "viewport";
    case TableMsg::FocusQuery: return "focus";
  }
  return "?";
}

// The caller's side: a page holding the table state, routing messages back.
struct TablePage {
  tbl::TableSpec spec = films_spec();
  std::vector<TableRow> rows = films();
  TableState st;
  // Row indices that the state's update returned for open messages, in order.
  std::vector<std::uint64_t> opened;
  // The table message behind each application message text of the tree.
  std::map<std::string, TableMsg> by_text;
};

TEST(TableView, SortSelectOpenAndCompletionsThroughTheRuntime) {
  TablePage page;
  Driver d(60, 16, [&](App&, FrameArena& a, float, float) {
    return E::column(a)
        .width(Length::fill(1))
        .height(Length::fill(1))
        .child(tbl::table_view(page.st, a, theme, page.spec, page.rows).map_msg([&](TableMsg m) {
          auto text = describe(m);
          // Overwriting matters: two scroll reports share the text "viewport", and the newer one
          // must win. The text is made first because the message is moved here.
          page.by_text.insert_or_assign(text, std::move(m));
          return text;
        }));
  });
  d.rt.app.on_msg = [&](App&, const std::string& m) {
    if (auto r = page.st.update(page.by_text.at(m))) page.opened.push_back(*r);
  };
  d.frame();
  auto t = texts(*d.last);
  EXPECT_NE(std::find(t.begin(), t.end(), "7 / 7"), t.end());
  // Header: Year is the second column (Title fills 2 shares of the free width).
  d.click(0.5f, 4.5f);  // "Title"
  t = texts(*d.last);
  EXPECT_NE(std::find(t.begin(), t.end(), "Title \u25b2"), t.end());
  EXPECT_EQ(page.st.sort_ascending, true);
  d.take_log();
  // Rows start at y = 3 + 1 + 1 + 1 (bar, gap, header, gap); sorted: Arrival, bo% sale, Brazil, Dune, Dune, Heat, Paris.
  d.click(2, 6.5f);
  d.click(2, 6.5f);  // the selected row opens
  d.click(2, 7.5f);
  auto log = d.take_log();
  // Scroll reports are not what this step checks, so they are taken out of the log before
  // comparing.
  std::erase(log, "viewport");
  // Select carries the visible position, open the row index: the top row is position 0 but Arrival
  // is row 3.
  EXPECT_EQ(log, (std::vector<std::string>{"select:0", "open:3", "select:1"}));
  EXPECT_EQ(page.opened, (U{3}));
  // Keys on the navigation container, focused from the filter field with Tab.
  d.click(5, 1.5f);
  d.frame({key(Key::Tab)});
  // The selection starts at position 1. Two Downs reach 3, Enter opens it and Up goes back to 2,
  // so each key acts on the state left by the one before.
  d.frame({key(Key::Down), key(Key::Down), key(Key::Enter), key(Key::Up)});
  EXPECT_EQ(page.st.selected, 2u);
  EXPECT_EQ(page.opened, (U{3, 0}));  // position 3 is the first Dune (row 0)
  // Typing into the filter clears the selection and offers completions.
  d.click(5, 1.5f);
  d.frame({ch(U'g'), ch(U'e'), ch(U'n'), ch(U'r'), ch(U'e'), ch(U':'), ch(U'd'), ch(U'r')});
  EXPECT_EQ(page.st.query, "genre:dr");
  EXPECT_FALSE(page.st.selected);
  d.settle(0.3f);
  t = texts(*d.last);
  EXPECT_NE(std::find(t.begin(), t.end(), "Drama science"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "tab"), t.end());
  render_png(*d.last, 60, 16, "table_completions");
  // With completions showing, Tab takes the first one instead of moving the focus as it did above.
  d.frame({key(Key::Tab)});
  EXPECT_EQ(page.st.query, "genre:Drama science");
  d.settle(0.1f);
  t = texts(*d.last);
  EXPECT_NE(std::find(t.begin(), t.end(), "1 / 7"), t.end());
  // A click on a completion takes it.
  d.frame({key(Key::Backspace)});
  // Together with the key before the loop, eleven deletions remove "ama science" and leave
  // "genre:Dr".
  for (int i = 0; i < 10; ++i) d.frame({key(Key::Backspace)});
  EXPECT_EQ(page.st.query, "genre:Dr");
  d.click(3, 4.5f);  // second completion row, under the filter bar's 3 rows
  EXPECT_EQ(page.st.query, "genre:Drama");
  d.settle(0.1f);
  render_png(*d.last, 60, 16, "table");
}

TEST(TableView, OpenOnClickAndEmptyTable) {
  TablePage page;
  page.spec.open_on_click = true;
  FrameArena a;
  // The arguments 4 and 2 are the position in the visible list and the row index. A click opens by
  // row index, when the table opens on click or the row is already selected, and otherwise selects
  // by position.
  auto row = tbl::row_element(a, theme, page.spec, page.rows, 4, 2, std::nullopt);
  EXPECT_EQ(row.handlers->on_click, TableMsg::open(2));
  page.spec.open_on_click = false;
  auto sel = tbl::row_element(a, theme, page.spec, page.rows, 4, 2, 4u);
  EXPECT_EQ(sel.handlers->on_click, TableMsg::open(2));
  EXPECT_EQ(sel.background, theme.surface);
  auto odd = tbl::row_element(a, theme, page.spec, page.rows, 5, 2, 4u);
  EXPECT_EQ(odd.handlers->on_click, TableMsg::select(5));
  // An unselected row at an odd position gets the card colour at 45 percent of its opacity.
  EXPECT_FLOAT_EQ(odd.background->a, theme.card.a * 0.45f);

  Driver d(40, 10, [&](App&, FrameArena& ar, float, float) {
    return E::column(ar).child(tbl::table_view(TableState{}, ar, theme, page.spec, {}).map_msg(describe));
  });
  d.frame();
  const auto t = texts(*d.last);
  EXPECT_NE(std::find(t.begin(), t.end(), "0 / 0"), t.end());
}

}  // namespace

}  // namespace table_test
