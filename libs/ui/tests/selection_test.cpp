// Screen text selection: what a scene shows inside a selection of cells, and
// a selection dragged and released over whole frames.
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "gfx/scene/text_services.hpp"
#include "gfx/scene/visible_text.hpp"
#include "runtime_fixture.hpp"
#include "ui/runtime/selection/selection.hpp"

namespace ui::test {
namespace selection_test {

using gfx::scene::Scene;
using ui::runtime::TextSelection;
using ui::runtime::lower::extract_selection;
namespace clipboard = ui::runtime::clipboard;

// Checks which text and which highlight rectangles a selection of cells yields, first on scenes
// put together by hand and then on a page dragged over with the pointer. The fixture makes every
// character one cell wide, so the expected columns can be counted straight from the strings. Its
// helpers append text runs to a scene and build selections without a clip.
class SelectionTest : public ::testing::Test {
protected:
  // Every character one cell wide.
  void SetUp() override {
    // Starts from the installed services and replaces only the measuring function, so the others
    // keep working.
    auto services = gfx::scene::text_services();
    services.advance_offsets = [](std::string_view t, gfx::font::FontId) {
      // One more offset than characters: "ab" gives 0, 1, 2.
      std::vector<float> out{0};
      for (std::size_t i = 0; i < base::utf8::decode(t).size(); ++i) out.push_back(out.back() + 1);
      return out;
    };
    gfx::scene::install_text_services(std::move(services));
  }

  static void text(Scene& s, std::string t, float x, float y) {
    gfx::scene::node::Text run;
    run.text = std::move(t);
    run.x = x;
    run.y = y;
    run.color = {1, 1, 1, 1};
    s.nodes.emplace_back(std::move(run));
  }
  // Column and row of one end, then of the other; both end cells belong to the selection.
  static TextSelection rows(std::uint64_t c0, std::uint64_t r0, std::uint64_t c1, std::uint64_t r1) {
    return TextSelection{c0, r0, c1, r1, std::nullopt};
  }
};

TEST_F(SelectionTest, RunsOfARowJoinWithTheGapsAsSpaces) {
  Scene s;
  text(s, "ab", 0, 3);
  text(s, "cd", 5, 3);
  const auto r = extract_selection(s, 40, 10, rows(0, 3, 39, 3));
  EXPECT_EQ(r.text, "ab   cd");
  ASSERT_EQ(r.rects.size(), 1u);
  // The rectangle ends with the last character, at column 7, not at the selection's column 39.
  EXPECT_EQ(r.rects[0], (gfx::Rect{0, 3, 7, 1}));
  // Dragged the other way round: the same text.
  EXPECT_EQ(extract_selection(s, 40, 10, rows(39, 3, 0, 3)).text, "ab   cd");
  // Only from column 1 to column 5.
  EXPECT_EQ(extract_selection(s, 40, 10, rows(1, 3, 5, 3)).text, "b   c");
}

TEST_F(SelectionTest, RowsFollowTheNearestLineAndEmptyRowsStay) {
  Scene s;
  text(s, "upper", 0, 2.4f);
  text(s, "lower", 0, 2.5f);
  text(s, "last", 0, 6);
  const auto r = extract_selection(s, 40, 10, rows(0, 2, 10, 6));
  // Rows 4 and 5 hold no text but keep their line breaks; they get no rectangle.
  EXPECT_EQ(r.text, "upper\nlower\n\n\nlast");
  EXPECT_EQ(r.rects.size(), 3u);
}

TEST_F(SelectionTest, OnlyOpaquePanelsDrawnLaterHideText) {
  Scene s;
  text(s, "hidden", 0, 1);
  text(s, "shown", 0, 2);
  // Comes after the texts on purpose, since only what is drawn later can cover them. The row it
  // hides still leaves its line break in the result.
  s.fill_rect({0, 1, 10, 1}, {0, 0, 0, 1});
  s.fill_rect({0, 2, 10, 1}, {0, 0, 0, 0.99f});
  s.stroke_rect({0, 0, 10, 5}, {0, 0, 0, 1});
  EXPECT_EQ(extract_selection(s, 40, 10, rows(0, 1, 39, 2)).text, "\nshown");
}

TEST_F(SelectionTest, EmptyResults) {
  Scene s;
  text(s, "word   ", 0, 0);
  text(s, "   ", 0, 1);
  const auto spaces = extract_selection(s, 40, 10, rows(0, 1, 39, 1));
  EXPECT_EQ(spaces.text, "");
  EXPECT_TRUE(spaces.rects.empty());
  EXPECT_EQ(extract_selection(s, 40, 10, rows(0, 0, 39, 1)).text, "word\n");  // trailing spaces dropped
  EXPECT_EQ(extract_selection(s, 40, 10, rows(0, 10, 5, 12)).text, "");      // starts below the last row
  EXPECT_EQ(extract_selection(s, 0, 10, rows(0, 0, 5, 0)).text, "");
  Scene last;
  text(last, "end", 0, 9);
  EXPECT_EQ(extract_selection(last, 40, 10, rows(0, 9, 5, 9)).text, "end");
  // A clip keeps the selection inside the pressed element's box.
  EXPECT_EQ(extract_selection(last, 40, 10, TextSelection{0, 9, 39, 9, gfx::Rect{1, 8, 1.5f, 2}}).text, "nd");
}

TEST_F(SelectionTest, DraggingOverTextSelectsAndReleasingCopies) {
  clipboard::use_in_process();
  // Clears what an earlier test may have copied, or the check before the release could fail.
  clipboard::set_in_process_text(std::nullopt);
  Driver d([](TestApp&, FrameArena& a, float, float) {
    return E::column(a).child(E::text(a, "first line")).child(E::text(a, "second line")).child(E::text(a, "third"));
  });
  d.frame();
  const auto scene = d.frame({down(6, 0.5f), move(7, 1.2f)});
  ASSERT_TRUE(d.state().text_selection);
  // The highlight of the two selected rows closes the scene.
  ASSERT_GE(scene->nodes.size(), 2u);
  const auto* first = std::get_if<gfx::scene::node::FillRect>(&scene->nodes[scene->nodes.size() - 2].as_variant());
  const auto* second = std::get_if<gfx::scene::node::FillRect>(&scene->nodes.back().as_variant());
  ASSERT_TRUE(first && second);
  // "line" begins at column 6 and is 4 long; the next row runs from column 0 through column 7, so
  // it is 8 wide.
  EXPECT_EQ(first->rect, (gfx::Rect{6, 0, 4, 1}));
  EXPECT_EQ(second->rect, (gfx::Rect{0, 1, 8, 1}));
  EXPECT_EQ(d.state().selected_text, "line\nsecond l");  // through column 7 of row 1
  EXPECT_FALSE(clipboard::in_process_text());
  // Column 5 is just past the end of "third", so the whole word is taken, and row 1 is now
  // selected in full.
  d.frame({move(5, 2.5f)});
  d.frame({up(5, 2.5f)});
  EXPECT_EQ(clipboard::in_process_text(), "line\nsecond line\nthird");
  d.frame({key(Key::Escape)});
  EXPECT_FALSE(d.state().text_selection);
}

}  // namespace selection_test
}  // namespace ui::test
