// The card of a discover pick: its id, frame colours, the title cut to the
// card and the reason wrapped into a box two lines high; and the page's rows
// built from such cards.
#include <string>

#include <gtest/gtest.h>

#include "app/pages/discover/page.hpp"
#include "app/runtime.hpp"
#include "ui/element/id.hpp"
#include "ui/layout/text.hpp"
#include "views/cards.hpp"
#include "views/tests/frame.hpp"
#include "views/tests/tree.hpp"

namespace discover_card_test {

namespace {

using ui::Length;
using ui::element::key_id;
using views::El;

// Discover cards are checked at two depths. The first test builds one card at three widths and
// reads its element tree: id, colours, sizes and text. The second puts picks in an App, draws the
// page through the runtime, then looks for a card's id among the nodes and for its reason in the
// drawn cells.
const ui::runtime::Theme theme = ui::runtime::Theme::dark();

TEST(DiscoverCard, PosterTitleAndAReasonBoxTwoLinesHigh) {
  const app::App a = app::App::default_();
  const views::RowCard pick{"A Title Longer Than Sixteen", "because you watched Harbor Lights twice", std::nullopt,
                            std::nullopt, app::Msg(app::DiscoverMsg(app::discover_msg::Open{0, 2}))};
  // The padding takes one column on each side, so a card 18 wide leaves 16: fifteen characters of
  // the title and the ellipsis. At 13.5 it leaves 11.5, and the cut title has 11. The case of
  // width 5 expects four characters, one more than its padding leaves.
  struct Case {
    float width;
    bool selected;
    std::string title;
  } cases[] = {{18, false, "A Title Longer …"}, {13.5f, true, "A Title Lo…"}, {5, false, "A T…"}};
  for (const Case& c : cases) {
    // Declared before the card so that it outlives the card built from it.
    ui::FrameArena arena;
    const El card = views::discover_card(arena, a.images, theme, pick, 10, c.width, c.selected);
    // The id joins title and reason, so two picks differ if either does.
    EXPECT_EQ(card.id(), key_id(std::string_view("discover-card"), std::string_view(pick.title),
                                std::string_view(pick.subtitle)));
    EXPECT_EQ(card.width(), Length::fixed(c.width));
    EXPECT_EQ(card.background, theme.card);
    EXPECT_EQ(card.border_color, c.selected ? theme.accent : theme.surface) << c.width;
    EXPECT_EQ(card.gap, 0);
    const auto parts = view_tree::children(card);
    // Stops the test here on a wrong count, since the parts are indexed below.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->height(), Length::fixed(10)) << "the poster";
    const El& info = *parts[1];
    EXPECT_EQ(info.padding, (std::array<float, 4>{0, 1, 0, 1}));
    EXPECT_EQ(info.gap, 0);
    const auto lines = view_tree::children(info);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(std::get<ui::element::TextData>(lines[0]->payload).text, c.title);
    EXPECT_TRUE(lines[0]->bold);
    const auto& reason = std::get<ui::element::TextData>(lines[1]->payload);
    EXPECT_EQ(reason.text, pick.subtitle) << "the reason is wrapped, not cut";
    EXPECT_TRUE(reason.wrap);
    EXPECT_EQ(lines[1]->width(), Length::fixed(c.width - 2));
    EXPECT_EQ(lines[1]->height(), Length::fixed(2));
    EXPECT_EQ(lines[1]->text_color, theme.muted_text);
  }
}

TEST(DiscoverCard, TheRowsOfThePageShowTwoLinesOfEachReason) {
  // Measures text in character cells, which the column counts below rely on, so it comes before
  // any drawing.
  ui::layout::text::use_cell_metrics();
  app::App a = app::App::default_();
  a.page = app::page::discover;
  api::ForYouResponse fy;
  api::ForYouPick p;
  p.kind = "movie";
  p.title = "Far Away";
  p.reason = "because you watched Harbor Lights and Up and Away";
  fy.new_movies = {p, p};
  // Both picks share one reason, so just the title tells their ids apart.
  fy.new_movies[1].title = "Near By";
  a.discover_page.for_you.set(fy);
  app::AppRuntime rt(std::move(a));
  const std::string screen = test_frame::draw(rt, 110, 40, 1).cells;
  bool found = false;
  for (const auto& n : rt.nodes) found = found || n.id == key_id(std::string_view("discover-card"), std::string_view("Near By"),
                                                                   std::string_view(p.reason));
  EXPECT_TRUE(found) << "the second card has its own id";
  // Cards 18 wide wrap the reason at 16 columns: "because you" and "watched Harbor"; the rest is not drawn.
  for (const char* shown : {"because you", "watched Harbor"})
    EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
  // "Lights and Up" would be the third line, so its absence shows the box stops at two.
  EXPECT_EQ(screen.find("Lights and"), std::string::npos) << screen;
}

}  // namespace
}  // namespace discover_card_test
