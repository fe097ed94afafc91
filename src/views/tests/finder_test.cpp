// What the finder modal shows for each state of the sources, its keys at the
// ends of the list, and the carousel paging sums.
#include <string>

#include <gtest/gtest.h>

#include "views/finder.hpp"

namespace finder_test {

namespace {

using namespace views;
namespace fm = state::finder_msg;
using E = FinderElement;

// Visits the element first and then what lies below it, in tree order. A scroll box holds its
// content in its payload, so it has a branch of its own; without it, nothing inside a scrolled
// list would be visited.
template <class F>
void walk(const E& e, F&& f) {
  f(e);
  if (const auto* s = std::get_if<ui::element::ScrollData<FinderMsg>>(&e.payload)) {
    // A scroll box may have no content, and the walk then ends there.
    if (s->content) walk(*s->content, f);
  } else if (const auto* kids = e.children_list()) {
    for (const auto& c : *kids) walk(c, f);
  }
}

// The strings are copies, one for each text element, so they do not depend on the tree after the
// walk.
std::vector<std::string> texts(const E& e) {
  std::vector<std::string> out;
  walk(e, [&](const E& x) {
    if (const auto* t = std::get_if<ui::element::TextData>(&x.payload)) out.emplace_back(t->text);
  });
  return out;
}
// Compares whole texts, not parts of them: "3 results" is not found in an element that says "13
// results".
bool shows(const E& e, std::string_view text) {
  for (const auto& t : texts(e))
    if (t == text) return true;
  return false;
}

// Points into the tree that was passed in, so the result is usable only while that tree lives;
// null when no element has the id.
const E* input_of(const E& e) {
  const E* found = nullptr;
  walk(e, [&](const E& x) {
    if (x.id() == ui::element::key_id(std::string_view("finder-input"))) found = &x;
  });
  return found;
}

// The message the input sends for a named key, if it binds one.
std::optional<FinderMsg> on_key(const E& root, std::uint8_t code) {
  // Gives nothing when the input, its handlers or the binding is missing. The message is returned
  // as a copy, so callers may pass a temporary tree.
  const E* input = input_of(root);
  if (!input || !input->handlers) return std::nullopt;
  for (const auto& [chord, m] : input->handlers->bindings)
    if (chord == ui::element::KeyChord::named(code)) return m;
  return std::nullopt;
}

// With n = 0 this is a source that has answered and found nothing, which is a different state from
// Pending.
FinderSection results(std::string source, std::size_t n) {
  FinderSection::Results r{std::move(source), {}};
  for (std::size_t i = 0; i < n; ++i) r.rows.push_back({"row " + std::to_string(i), "sub", "note"});
  return {r};
}

class FinderView : public ::testing::Test {
protected:
  std::optional<E> view(const FinderState& s, const std::vector<FinderSection>& sections, bool loading = false,
                        float width = 80) {
    return finder_modal_view(s, arena_, theme_, sections, loading, width, 40, 0);
  }
  ui::FrameArena arena_;
  ui::runtime::Theme theme_ = ui::runtime::Theme::dark();
};

TEST_F(FinderView, ClosedShowsNothing) {
  FinderState s;
  EXPECT_FALSE(view(s, {}));
  // Rows and the loading flag are both given here, so only the closed state can be what keeps the
  // modal away.
  EXPECT_FALSE(view(s, {results("movies", 2)}, true)) << "results and a search on the way open nothing";
}

TEST_F(FinderView, WhatTheListSaysForEachStateOfTheSources) {
  FinderState s{"", 0, true};
  auto v = view(s, {});
  ASSERT_TRUE(v);
  EXPECT_TRUE(shows(*v, "type to search"));

  s.query = "zzz";
  // Both sources have answered with zero rows, which is what it takes for "no matches" to appear.
  v = view(s, {results("movies", 0), results("music", 0)});
  EXPECT_TRUE(shows(*v, "no matches"));
  EXPECT_TRUE(shows(*v, "0 results"));
  v = view(s, {results("movies", 0), FinderSection{FinderSection::Pending{}}});
  EXPECT_FALSE(shows(*v, "no matches")) << "a source has not answered yet";
  // No section exists yet, but the search is running, so the list must not claim an empty result.
  v = view(s, {}, true);
  EXPECT_FALSE(shows(*v, "no matches"));
  EXPECT_TRUE(shows(*v, "searching\u2026"));

  s.query = "row";
  // A failed source is reported beside the others and adds nothing to the count: 2 movies and 1
  // music row make "3 results".
  v = view(s, {FinderSection{FinderSection::Failed{"people", "timed out"}}, results("movies", 2), results("music", 1)});
  EXPECT_TRUE(shows(*v, "\u2715 people: failed: timed out"));
  EXPECT_TRUE(shows(*v, "movies"));
  EXPECT_TRUE(shows(*v, "music"));
  EXPECT_TRUE(shows(*v, "3 results"));
  EXPECT_FALSE(shows(*v, "no matches"));
  // The running index goes across sections: the third row is the music one.
  int rows = 0;
  walk(*v, [&](const E& x) {
    if (x.id() == ui::element::key_id(std::string_view("finder-row"), std::size_t{2})) {
      ++rows;
      // An ASSERT inside a lambda leaves only the lambda, and a missing row would never get here;
      // the count after the walk covers that case.
      ASSERT_TRUE(x.handlers && x.handlers->on_click);
      EXPECT_EQ(std::get<fm::Open>(*x.handlers->on_click).index, 2u);
    }
  });
  EXPECT_EQ(rows, 1);
}

TEST_F(FinderView, HintFollowsTheModalWidth) {
  FinderState s{"row", 0, true};
  // The two widths lie on either side of the point where the longer hint gives way to the short
  // one.
  EXPECT_TRUE(shows(*view(s, {results("movies", 1)}, false, 50), "esc close"));
  EXPECT_TRUE(shows(*view(s, {results("movies", 1)}, false, 60), "\u2191\u2193 move \u00b7 enter open \u00b7 esc close"));
}

TEST_F(FinderView, KeysStopAtTheEndsAndEnterNeedsAResult) {
  // The last of three rows is selected, so Down has nowhere to go and Up leads to 1.
  FinderState s{"row", 2, true};
  const std::vector<FinderSection> three{results("movies", 3)};
  auto v = view(s, three);
  EXPECT_EQ(std::get<fm::Select>(*on_key(*v, ui::element::key::down)).index, 2u) << "Down at the last stays";
  EXPECT_EQ(std::get<fm::Select>(*on_key(*v, ui::element::key::up)).index, 1u);
  EXPECT_EQ(std::get<fm::Open>(*on_key(*v, ui::element::key::enter)).index, 2u);
  EXPECT_TRUE(std::holds_alternative<fm::Close>(*on_key(*v, ui::element::key::escape)));
  s.selected = 9;  // past the end: the last row counts as selected
  EXPECT_EQ(std::get<fm::Open>(*on_key(*view(s, three), ui::element::key::enter)).index, 2u);
  s.selected = 0;
  EXPECT_EQ(std::get<fm::Select>(*on_key(*view(s, three), ui::element::key::up)).index, 0u) << "Up at 0 stays";
  EXPECT_FALSE(on_key(*view(s, {results("movies", 0)}), ui::element::key::enter)) << "no results, no Enter";
}

TEST(Carousel, PagingSums) {
  // At 100 wide with items of 20 and gaps of 5, four items take 95 and a fifth would need 120. Ten
  // items then make 3 pages, and index 9 is item 1 of page 2. An empty list still has one page,
  // and an index past the end is clamped to the last item, as 7 of 3 becomes 2.
  struct Case {
    std::size_t count, index;
    std::size_t per_page, pages, page, in_page, clamped;
  } cases[] = {
      {10, 9, 4, 3, 2, 1, 9},
      {0, 0, 4, 1, 0, 0, 0},
      {0, 5, 4, 1, 0, 0, 0},
      {3, 7, 4, 1, 0, 2, 2},
  };
  for (const auto& c : cases) {
    const auto p = carousel_page_count(c.count, 100, 20, 5, c.index, 0, false);
    EXPECT_EQ(p.per_page, c.per_page);
    EXPECT_EQ(p.pages, c.pages) << c.count;
    EXPECT_EQ(p.page, c.page) << c.count << " " << c.index;
    EXPECT_EQ(p.in_page, c.in_page);
    EXPECT_EQ(p.index, c.clamped);
  }
  EXPECT_EQ(carousel_page_count(5, 10, 0, 0, 0, 0, false).per_page, 10u) << "an item is at least 1 wide";
  // Compact comes either from a width under the limit (50 against 60) or from the flag; 80 without
  // the flag is neither.
  EXPECT_TRUE(carousel_page_count(5, 50, 20, 5, 0, 60, false).compact);
  EXPECT_TRUE(carousel_page_count(5, 80, 20, 5, 0, 60, true).compact);
  EXPECT_FALSE(carousel_page_count(5, 80, 20, 5, 0, 60, false).compact);
}

}  // namespace
}  // namespace finder_test
