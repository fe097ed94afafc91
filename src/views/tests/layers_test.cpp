// What lies over the page: a person's page covers the whole screen, the
// terminal's header too; the title page of a pick outside the library shows
// over whichever page is current; the identify dialog lies over that title
// page and under a person's page; and the statistics modal lies over them all.
#include <string>

#include <gtest/gtest.h>

#include "app/runtime.hpp"
#include "ui/element/id.hpp"
#include "ui/layout/text.hpp"
#include "frame.hpp"

namespace layers_test {

namespace {

using app::App;
using gfx::input::InputEvent;

// Each test builds an App in the state it needs, hands it to a runtime and checks either the drawn
// text or the layers of the laid-out nodes.
class Layers : public ::testing::Test {
protected:
  // Runs once, before the first test of the suite, so that text is measured in the same cells the
  // frames are drawn in.
  static void SetUpTestSuite() { ui::layout::text::use_cell_metrics(); }

  // Whole seconds apart: fades are over by the next frame.
  std::string frame(app::AppRuntime& rt, std::vector<InputEvent> events = {}) {
    // The clock moves before the draw, so the first frame is at 1 second and time never repeats
    // within a test, even when it uses several runtimes.
    return test_frame::draw(rt, 110, 36, t_ += 1.0f, std::move(events)).cells;
  }
  static InputEvent key(gfx::input::Key k) { return test_frame::key(k); }
  // The laid-out layer of the interactive element with this id; none when it is not on screen.
  static std::optional<std::int32_t> layer_of(const app::AppRuntime& rt, std::uint64_t id) {
    // The nodes are those of the last frame, so a frame has to be drawn before asking. The first
    // node with the id decides.
    for (const auto& n : rt.nodes)
      if (n.id == id) return n.layer;
    return std::nullopt;
  }

  float t_ = 0;
};

// The lists are set to empty results, so they count as loaded and the pages have no films of their
// own to show. Admin rights are given because one test goes through the admin page as well.
App signed_in(app::Page page) {
  App a = App::default_();
  a.page = page;
  a.is_admin = app::IsAdmin::yes;
  a.library.movies.set(std::vector<api::MovieEntry>{});
  a.library.continue_watching.set(std::vector<api::ContinueWatchingItem>{});
  return a;
}

TEST_F(Layers, APersonsPageCoversTheTerminalHeader) {
  App a = signed_in(app::page::movies);
  app::AppRuntime rt(std::move(a));
  std::string screen = frame(rt);
  // Shows that the header is there to begin with; without this the later check for its absence
  // would prove nothing.
  ASSERT_NE(screen.find("Discover"), std::string::npos) << "the header's tabs\n" << screen;
  // The page is opened by writing the state directly, with its result still loading, so the name
  // and the loading line are all there is to look for.
  rt.app.person_page = app::PersonPage{"Mia Wong", {}, 0};
  rt.app.person_page->result.set_loading();
  // The state was edited from outside rather than through a message or an event, so the change is
  // counted by hand before the next frame.
  ++rt.app.change_counter;
  screen = frame(rt);
  EXPECT_NE(screen.find("Mia Wong"), std::string::npos) << screen;
  EXPECT_NE(screen.find("loading filmography"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Discover"), std::string::npos) << "the header lies under the person's page\n" << screen;
  // This frame delivers the key and its text is not looked at; the header is looked for in the
  // frame after it.
  frame(rt, {key(gfx::input::Key::Escape)});
  EXPECT_FALSE(rt.app.person_page);
  EXPECT_NE(frame(rt).find("Discover"), std::string::npos);
}

TEST_F(Layers, TheTitlePageShowsOverAnyPageAndClosesWithEscape) {
  for (app::Page page : {app::page::discover, app::page::movies, app::page::admin}) {
    App a = signed_in(page);
    // A title that is still loading is enough to bring up the title page, before any entry has
    // arrived.
    a.discover_page.discover_title.set_loading();
    app::AppRuntime rt(std::move(a));
    EXPECT_NE(frame(rt).find("loading title"), std::string::npos) << page;
    api::DiscoverEntry d;
    d.title = "Far Away";
    d.release_date = "2021-02-03";
    rt.app.discover_page.discover_title.set(d);
    ++rt.app.change_counter;
    const std::string screen = frame(rt);
    for (const char* text : {"Far Away", "Close", "2021",
                             "not in your library yet — import it from the admin page (link import or upload)"})
      EXPECT_NE(screen.find(text), std::string::npos) << page << ": " << text << "\n" << screen;
    frame(rt, {key(gfx::input::Key::Escape)});
    // Closing puts the title back to not requested, the state in which no title page is shown,
    // while the page below stays current.
    EXPECT_TRUE(rt.app.discover_page.discover_title.not_requested()) << page;
    EXPECT_EQ(rt.app.page, page) << "Escape closes the title, not the page";
  }
}

TEST_F(Layers, TheStatisticsModalLiesOverTheIdentifyDialog) {
  App a = signed_in(app::page::movies);
  a.identify = app::IdentifyDialog{};
  a.identify->title = "Harbor Lights";
  a.identify->candidates.set_loading();
  // Both are open from the start, so their order cannot come from which one was opened last.
  a.stats_modal_open = true;
  app::AppRuntime rt(std::move(a));
  // Layers are read from the laid-out nodes, which exist only once a frame has been drawn.
  frame(rt);
  const auto dialog = layer_of(rt, ui::element::key_id(std::string_view("identify-query")));
  const auto stats = layer_of(rt, ui::element::key_id(std::string_view("stats-modal"), std::string_view("close")));
  // Either one missing from the screen ends the test here, before the empty optional would be
  // read.
  ASSERT_TRUE(dialog && stats);
  EXPECT_GT(*stats, *dialog);
}

TEST_F(Layers, TheIdentifyDialogLiesOverTheTitlePageAndUnderAPersonsPage) {
  App a = signed_in(app::page::movies);
  api::DiscoverEntry d;
  d.title = "Far Away";
  a.discover_page.discover_title.set(d);
  a.identify = app::IdentifyDialog{};
  a.identify->title = "Harbor Lights";
  a.identify->candidates.set_loading();
  a.person_page = app::PersonPage{"Mia Wong", {}, 0};
  api::PersonResult r;
  r.name = "Mia Wong";
  // One blank entry keeps the person's list of titles from being empty, since the list's own id is
  // what the layer is read from.
  r.titles.emplace_back();
  a.person_page->result.set(std::move(r));
  app::AppRuntime rt(std::move(a));
  frame(rt);
  const auto title = layer_of(rt, ui::element::key_id(std::string_view("discover-title")));
  const auto dialog = layer_of(rt, ui::element::key_id(std::string_view("identify-query")));
  const auto person = layer_of(rt, ui::element::key_id(std::string_view("person-titles")));
  ASSERT_TRUE(title && dialog && person);
  // With the second comparison this fixes the whole order: title page, then dialog, then person's
  // page.
  EXPECT_GT(*dialog, *title);
  EXPECT_GT(*person, *dialog);
}

}  // namespace
}  // namespace layers_test
