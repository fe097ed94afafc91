// Whole frames of the library pages in terminal cells and in the scene: what
// a person sees on each page with canned server records, and posters drawn
// from the image cache instead of the placeholder.
#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/runtime.hpp"
#include "gfx/cells.hpp"
#include "gfx/scene/scene.hpp"
#include "gfx/tui/grid.hpp"
#include "ui/layout/text.hpp"
#include "views/cards.hpp"
#include "screen_cells.hpp"
#include "tree.hpp"

namespace library_pages_test {

namespace {

using app::App;
using app::AppEvent;
using gfx::input::InputEvent;

// Drives a whole runtime at 160 by 90 cells. A test feeds it keys, pointer events and canned
// server answers, then reads the screen as text, the bitmaps in the scene, or the App's state.
class LibraryPages : public ::testing::Test {
protected:
  // Runs once, before the first test of the suite, so that layout measures text in the cells the
  // screen is read in.
  static void SetUpTestSuite() { ui::layout::text::use_cell_metrics(); }

  std::string frame(app::AppRuntime& rt, std::vector<InputEvent> events = {}) {
    gfx::input::FrameInput in;
    in.size = {160, 90};
    in.time = (t_ += 1.0f);  // whole seconds: fades are over by the next frame
    in.events = std::move(events);
    // Kept beyond the call, because drawn_images reads the scene of the last frame.
    scene_ = rt.frame(in);
    // A stopped runtime gives no scene. The marker text lets the checks for expected words fail
    // with a readable message instead of reading through null.
    if (!scene_) return "<stopped>";
    return gfx::cells::to_text(gfx::tui::render_cells(*scene_, 160, 90), 160);
  }
  // Ids of the bitmaps the last frame drew.
  std::vector<std::uint64_t> drawn_images() const {
    std::vector<std::uint64_t> out;
    // Needs a frame that has drawn, since the scene is read without a check. Repeated bitmaps are
    // kept, so comparing with a list of one id also shows that the bitmap was drawn once.
    for (const auto& n : scene_->nodes)
      if (const auto* i = std::get_if<gfx::scene::node::Image>(&n)) out.push_back(i->bitmap.id());
    return out;
  }
  static InputEvent key(gfx::input::Key k) {
    InputEvent::Key e;
    e.key = k;
    return e;
  }
  static void expect_all(const std::string& screen, std::initializer_list<const char*> texts) {
    // Goes on after a miss, so one run names every missing text along with the screen.
    for (const char* t : texts) EXPECT_NE(screen.find(t), std::string::npos) << t << " missing from\n" << screen;
  }

  base::Instant t_{};
  // Takes its type from what the runtime's frame returns; declval is only used unevaluated, so no
  // runtime is made here.
  decltype(std::declval<app::AppRuntime&>().frame(std::declval<gfx::input::FrameInput&>())) scene_;
};

gfx::bitmap::Bitmap poster() {
  // 8 by 12 pixels of four bytes each need exactly 384 bytes.
  return *gfx::bitmap::Bitmap::from_rgba_vec(8, 12, std::vector<std::uint8_t>(8 * 12 * 4, 180), false);
}

// "Film 0", "Film 1", ... enough to fill many screens of the grid.
std::vector<api::MovieEntry> films(int n) {
  std::vector<api::MovieEntry> many;
  for (int i = 0; i < n; ++i) {
    api::MovieEntry m;
    // Ids start at 1 while titles start at 0, so the number in a title equals the film's index in
    // the list and not its id.
    m.id = i + 1;
    m.title = "Film " + std::to_string(i);
    m.year = 2000;
    many.push_back(m);
  }
  return many;
}

// Three movies with ids 1 to 3, one show with id 7 and nothing to continue. The tests rely on
// these ids when they send answers for a movie or a show.
App library() {
  App a = App::default_();
  std::vector<api::MovieEntry> movies;
  for (const char* t : {"Amélie Street", "Harbor Lights", "Up & Away"}) {
    api::MovieEntry m;
    // The size is read before the push, so the first movie gets id 1.
    m.id = static_cast<api::RecordId>(movies.size() + 1);
    m.title = t;
    m.year = 2019;
    // The folder name is part of the path under which a poster is looked up in the image cache.
    m.folder_name = t;
    m.summary = "A story.";
    m.director = "Ann Lee";
    // 5,400,000 ms are 90 minutes, which the movie's page shows as "1h 30m".
    m.duration_ms = 5'400'000;
    movies.push_back(m);
  }
  a.library.movies.set(movies);
  api::ShowEntry s;
  s.id = 7;
  s.title = "Night Shift";
  s.folder_name = "Night Shift";
  a.library.shows.set(std::vector{s});
  a.library.continue_watching.set(std::vector<api::ContinueWatchingItem>{});
  return a;
}

TEST_F(LibraryPages, MoviesGridDrawsCachedPostersAndOpensATitleWithItsCast) {
  App a = library();
  a.page = app::page::movies;
  a.images.insert("movies/Harbor Lights/poster.avif", poster());
  // Read before the App is moved into the runtime; the bitmap keeps this id, and the drawn images
  // are compared with it.
  const auto poster_id = a.images.get("movies/Harbor Lights/poster.avif")->ready()->id();
  // This poster is asked for but has not arrived, so its card must show the placeholder just like
  // the one that was never marked here.
  ASSERT_TRUE(a.images.mark_requested("movies/Up & Away/poster.avif"));
  app::AppRuntime rt(std::move(a));
  std::string screen = frame(rt);
  expect_all(screen, {"Movies (3)", "Amélie Street", "Harbor Lights", "Up & Away", "2019"});
  // One poster is cached: exactly its bitmap is drawn; the others show their placeholders.
  EXPECT_EQ(drawn_images(), std::vector<std::uint64_t>{poster_id});

  // Right, Enter: the second movie's page, then its cast.
  frame(rt, {key(gfx::input::Key::Right)});
  // Right moved the selection from the first movie to the second, so Enter opens "Harbor Lights".
  screen = frame(rt, {key(gfx::input::Key::Enter)});
  ASSERT_TRUE(rt.app.movies_page.movie_detail);
  expect_all(screen, {"Harbor Lights", "Play", "2019  ·  1h 30m", "A story.", "Directed by Ann Lee"});
  EXPECT_EQ(drawn_images(), std::vector<std::uint64_t>{poster_id});
  std::vector<api::CreditEntry> credits(2);
  credits[0].person_name = "Mia Wong";
  credits[0].role = "actor";
  credits[0].character = "Captain";
  credits[1].person_name = "Sam Director";
  credits[1].role = "director";
  // The kind and id match the open page: "Harbor Lights" was the second movie added and so has id
  // 2.
  rt.app.handle_event(AppEvent::Credits{credits, "movie", 2});
  screen = frame(rt);
  expect_all(screen, {"Cast", "Mia Wong", "Captain"});
  EXPECT_EQ(screen.find("Sam Director"), std::string::npos) << "only actors are listed";

  // The person page over it, then back with Escape.
  rt.app.update(app::PersonMsg(app::person_msg::Open{"Mia Wong"}));
  // The first title has an id and a folder, the second has neither and is therefore marked "not in
  // library". Both have the role "Acting", so they are counted together as "2 titles".
  api::PersonResult r;
  r.name = "Mia Wong";
  api::PersonTitle in, out;
  in.id = 2;
  in.title = "Harbor Lights";
  in.media_type = "movie";
  in.role = "Acting";
  in.folder_name = "Harbor Lights";
  out.title = "Elsewhere";
  out.role = "Acting";
  out.year = "2011";
  r.titles = {in, out};
  rt.app.handle_event(AppEvent::Person{"Mia Wong", r});
  screen = frame(rt);
  expect_all(screen, {"Mia Wong", "Acting · 2 titles", "Elsewhere", "Acting · 2011 · not in library"});
  // Escape takes away only the person's page; the movie's page it lay over is shown again.
  screen = frame(rt, {key(gfx::input::Key::Escape)});
  EXPECT_FALSE(rt.app.person_page);
  expect_all(screen, {"Directed by Ann Lee"});
}

TEST_F(LibraryPages, TheMoviesGridFollowsTheSelectionDownTheList) {
  App a = library();
  std::vector<api::MovieEntry> many;
  for (int i = 0; i < 60; ++i) {
    api::MovieEntry m;
    m.id = i + 1;
    m.title = "Film " + std::to_string(i);
    many.push_back(m);
  }
  a.library.movies.set(many);
  a.page = app::page::movies;
  app::AppRuntime rt(std::move(a));
  // The last film has to be out of view at first, or finding it at the end would not show that the
  // grid scrolled.
  EXPECT_EQ(frame(rt).find("Film 59"), std::string::npos);
  std::string screen;
  // Ten rows down from film 0 run past the end of the 60 films, and the selection stops at the
  // last one, index 59.
  for (int i = 0; i < 10; ++i) screen = frame(rt, {key(gfx::input::Key::Down)});
  // One more frame without input, so the text is read after the grid has settled.
  screen = frame(rt);
  EXPECT_EQ(rt.app.movies_page.selected_movie, 59u);
  expect_all(screen, {"Film 59"});
}

using screen_cells::cell_of;

// Checks the sum alone, with rows 18 units apart. The result is half open: first is built, end is
// not.
TEST(CardGridRows, TheRowsInViewWithOneMoreEitherSide) {
  struct Case {
    const char* name;
    std::size_t rows;
    std::optional<app::GridViewport> viewport;
    std::size_t selected_row;
    views::GridRows want;
  };
  // A NaN offset fails every comparison, so the sum needs a defined answer for it; the table
  // expects that of offset 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // With offset 180 and height 40 the box spans 180 to 220, which touches rows 10 to 12; one more
  // on either side gives 9 up to but not including 14. A box ending at 216, exactly where row 12
  // starts, still counts that row. Without a viewport the range is eight rows either side of the
  // selection: row 20 gives 12 to 29. Both ends are clipped to the rows that exist.
  const Case cases[] = {
      {"top, three rows tall", 100, app::GridViewport{0, 40, 0}, 0, {0, 4}},
      {"a row's end in view counts", 100, app::GridViewport{180, 40, 0}, 0, {9, 14}},
      {"the box ends on a row's start", 100, app::GridViewport{180, 36, 0}, 0, {9, 14}},
      {"clipped at the last row", 12, app::GridViewport{180, 40, 0}, 0, {9, 12}},
      {"offset past the end", 12, app::GridViewport{5000, 40, 0}, 0, {12, 12}},
      {"no rows", 0, app::GridViewport{0, 40, 0}, 0, {0, 0}},
      {"NaN offset reads as the top", 100, app::GridViewport{nan, 40, 0}, 0, {0, 4}},
      {"negative height shows one row", 100, app::GridViewport{90, -5, 0}, 0, {4, 7}},
      {"unknown viewport: around the selection", 100, std::nullopt, 20, {12, 29}},
      {"unknown viewport at the top", 100, std::nullopt, 3, {0, 12}},
      {"unknown viewport near the end", 22, std::nullopt, 20, {12, 22}},
      // The selection does not matter once the viewport is known.
      {"known viewport ignores the selection", 100, app::GridViewport{0, 40, 0}, 60, {0, 4}},
  };
  for (const auto& c : cases) {
    const auto got = views::grid_rows_in_view(c.rows, 18, c.viewport, c.selected_row);
    EXPECT_EQ(got.first, c.want.first) << c.name;
    EXPECT_EQ(got.end, c.want.end) << c.name;
  }
}

// A viewport holds the selected row of the time it was reported. Only when the selection differs
// from that row is the offset moved, and then just far enough to bring the whole card into the
// box.
TEST(CardGridRows, TheViewportFollowsASelectionThatMovedSinceTheReport) {
  // Rows 18 units apart, cards 16 tall, 2 between them; 100 rows make a
  // content 1798 tall. The box is 40 tall.
  struct Case {
    const char* name;
    std::optional<app::GridViewport> viewport;
    std::size_t selected_row;
    std::optional<float> offset;  // none: no viewport comes back
  };
  // Row 3 ends at 3 * 18 + 16 = 70, so a box of 40 has to start at 30. Row 9 lies above a box at
  // 180 and is put at its start, 162. Row 2 spans 36 to 52 and already fits in 18 to 58. For row
  // 99 the card's end is the content's end, 1798, so the offset is 1758.
  const Case cases[] = {
      {"unknown stays unknown", std::nullopt, 5, std::nullopt},
      {"the reported row: left alone, even out of view", app::GridViewport{0, 40, 30}, 30, 0.0f},
      {"a row below: its end at the box's end", app::GridViewport{0, 40, 1}, 3, 3 * 18 + 16 - 40.0f},
      {"a row above: its start at the box's start", app::GridViewport{180, 40, 11}, 9, 9 * 18.0f},
      {"a row in view: the offset stays", app::GridViewport{18, 40, 1}, 2, 18.0f},
      {"the last row: no further than the content's end", app::GridViewport{0, 40, 0}, 99, 1798 - 40.0f},
  };
  for (const auto& c : cases) {
    const auto got = views::followed_viewport(c.viewport, 100, 18, 16, 2, c.selected_row);
    // Stops before the offset is read if only one side has a value; where both are empty there is
    // nothing more to compare.
    ASSERT_EQ(got.has_value(), c.offset.has_value()) << c.name;
    if (!got) continue;
    EXPECT_FLOAT_EQ(got->offset, *c.offset) << c.name;
    EXPECT_EQ(got->height, 40) << c.name;
    // The result carries the new selection, so following it again for the same row leaves the
    // offset alone.
    EXPECT_EQ(got->selected_row, c.selected_row) << c.name;
  }
}

TEST_F(LibraryPages, WalkingTheMoviesGridWithTheKeysNeedsNoViewportReports) {
  App a = library();
  a.library.movies.set(films(600));
  a.page = app::page::movies;
  app::AppRuntime rt(std::move(a));
  frame(rt);
  // The second frame leaves time for the viewport found by the first layout to be recorded in the
  // page's state.
  frame(rt);
  ASSERT_TRUE(rt.app.movies_page.movies_viewport);
  // A copy, because the state it comes from may be replaced by later frames and is compared with
  // this one after the walk.
  const app::GridViewport reported = *rt.app.movies_page.movies_viewport;
  // Each press scrolls the grid a row; the rows built are already those the
  // box then shows, so it has nothing to report and no second build follows.
  std::string screen;
  for (int i = 0; i < 12; ++i) {
    screen = frame(rt, {key(gfx::input::Key::Down)});
    // The space after the number keeps "Film 4" from being found in "Film 40".
    const std::string selected = "Film " + std::to_string(rt.app.movies_page.selected_movie) + " ";
    EXPECT_NE(screen.find(selected), std::string::npos) << selected << " missing from\n" << screen;
  }
  // Twelve presses must get past film 40, so that the walk really has left the rows of the first
  // screen.
  EXPECT_GT(rt.app.movies_page.selected_movie, 40u);
  ASSERT_TRUE(rt.app.movies_page.movies_viewport);
  // The stored offset is still the one from before the walk, though the grid has scrolled: no new
  // report replaced it.
  EXPECT_EQ(rt.app.movies_page.movies_viewport->offset, reported.offset);
  EXPECT_EQ(rt.app.movies_page.movies_viewport->selected_row, reported.selected_row);

  // Back up the same way: the first press finds the box elsewhere than the
  // stale report says and corrects it; the film stays in view throughout.
  for (int i = 0; i < 12; ++i) {
    screen = frame(rt, {key(gfx::input::Key::Up)});
    const std::string selected = "Film " + std::to_string(rt.app.movies_page.selected_movie) + " ";
    EXPECT_NE(screen.find(selected), std::string::npos) << selected << " missing from\n" << screen;
  }
  // As many presses up as down lead back to the first film.
  EXPECT_EQ(rt.app.movies_page.selected_movie, 0u);
}

TEST_F(LibraryPages, TheMoviesGridBuildsTheRowsInViewWhereverItIsScrolled) {
  App a = library();
  a.library.movies.set(films(2000));
  a.page = app::page::movies;
  app::AppRuntime rt(std::move(a));
  std::string screen = frame(rt);
  expect_all(screen, {"Movies (2000)", "Film 0", "Film 7"});
  // Far fewer laid-out nodes than movies: the rows out of view are not built.
  EXPECT_LT(rt.nodes.size(), 2000u);

  // The wheel takes the grid a thousand rows' worth of units down; the rows
  // then in view are drawn, the selection stays where it was.
  InputEvent wheel = InputEvent::Scroll{0, {80, 40}, {0, 2000}};
  // The pointer is at the middle of the screen, over the grid, so the scroll goes to the grid's
  // box.
  frame(rt, {wheel});
  // Frames without input let the scroll and the viewport it reports take effect before the screen
  // is read.
  for (int i = 0; i < 3; ++i) screen = frame(rt);
  // Scrolling moves the view only, so the selected film is now out of sight.
  EXPECT_EQ(rt.app.movies_page.selected_movie, 0u);
  EXPECT_EQ(screen.find("Film 0 "), std::string::npos) << screen;
  // Collected in list order, so the entry in the middle belongs to a card well inside the view and
  // away from its cut edges.
  std::vector<std::string> shown;
  for (int i = 0; i < 2000; ++i)
    if (screen.find("Film " + std::to_string(i) + " ") != std::string::npos) shown.push_back(std::to_string(i));
  // Guards the choice of a card below, and shows that the rows at the new place were really built.
  ASSERT_GE(shown.size(), 16u) << screen;
  EXPECT_LT(rt.nodes.size(), 2000u);

  // A click on a card down there opens that movie.
  const std::string target = "Film " + shown[shown.size() / 2];
  // Looked up with the space after it, so that the cell belongs to this very film and not to one
  // with a longer number.
  const auto at = cell_of(screen, target + " ");
  ASSERT_TRUE(at) << target;
  const gfx::Vec2 pos{at->x + 1, at->y};
  // Press and release at the same point in one frame make up the click.
  frame(rt, {InputEvent::MouseDown{pos}, InputEvent::MouseUp{pos}});
  ASSERT_TRUE(rt.app.movies_page.movie_detail);
  EXPECT_EQ(rt.app.movies_page.movie_detail->movie.title, target);
  screen = frame(rt, {key(gfx::input::Key::Escape)});

  // Back in the grid the keys move on from the opened card and keep it in view.
  EXPECT_EQ(rt.app.movies_page.selected_movie, static_cast<std::size_t>(std::stoi(shown[shown.size() / 2])));
  // The keys start from the clicked card, although the grid was brought there by the wheel and not
  // by the selection.
  for (int i = 0; i < 3; ++i) screen = frame(rt, {key(gfx::input::Key::Down)});
  screen = frame(rt);
  expect_all(screen, {("Film " + std::to_string(rt.app.movies_page.selected_movie) + " ").c_str()});
}

TEST_F(LibraryPages, HomeRowsShowTheFirstTwelveAndPage) {
  App a = library();
  std::vector<api::MovieEntry> many;
  for (int i = 0; i < 30; ++i) {
    api::MovieEntry m;
    m.title = "Film " + std::to_string(i);
    m.year = 2000;
    many.push_back(m);
  }
  a.library.movies.set(many);
  api::ContinueWatchingItem c;
  // For an episode the card is headed by the show and the season, not by the episode's own title;
  // the narrow card cuts that line off after "S01".
  c.media_type = "episode";
  c.title = "Pilot";
  c.show_title = "Night Shift";
  c.season = 1;
  c.episode = 2;
  c.progress_percent = 42;
  a.library.continue_watching.set(std::vector{c});
  app::AppRuntime rt(std::move(a));
  const std::string screen = frame(rt);
  expect_all(screen, {"Continue watching", "Night Shift S01…", "42%", "Movies", "Film 0", "Shows", "1/"});
  // Numbers start at 0, so "Film 12" is the thirteenth and the first that must wait for the next
  // page of the row.
  EXPECT_EQ(screen.find("Film 12"), std::string::npos) << "the row holds the first twelve";
}

TEST_F(LibraryPages, ShowSeasonsAndEpisodes) {
  App a = library();
  a.page = app::page::shows;
  app::AppRuntime rt(std::move(a));
  expect_all(frame(rt), {"Shows (1)", "Night Shift"});
  frame(rt, {key(gfx::input::Key::Enter)});
  ASSERT_TRUE(rt.app.shows_page.show_page);
  std::vector<api::EpisodeEntry> eps;
  for (std::uint32_t s = 1; s <= 2; ++s)
    for (std::uint32_t e = 1; e <= 2; ++e) {
      api::EpisodeEntry ep;
      // Gives 11, 12, 21 and 22, so no two episodes share an id across the seasons.
      ep.id = s * 10 + e;
      ep.show_id = 7;
      ep.season = s;
      ep.episode = e;
      ep.title = "Episode " + std::to_string(s) + "." + std::to_string(e);
      eps.push_back(ep);
    }
  // The id 7 is that of the show just opened, so the answer belongs to the page on screen.
  rt.app.handle_event(AppEvent::Episodes{eps, 7});
  std::string screen = frame(rt);
  expect_all(screen, {"Night Shift", "Episodes", "Season 1", "Season 2", "E01 · Episode 1.1", "E02 · Episode 1.2"});
  EXPECT_EQ(screen.find("Episode 2.1"), std::string::npos);
  // Right moves on to the second season, and its episodes take the place of the first season's.
  screen = frame(rt, {key(gfx::input::Key::Right)});
  expect_all(screen, {"E01 · Episode 2.1"});
  EXPECT_EQ(screen.find("Episode 1.1"), std::string::npos);
}

// One season of two episodes: the first with an air date and a long summary.
App one_season_show() {
  // Builds the show page with its episodes already loaded, so tests start on it without opening
  // the show or sending an answer.
  App a = library();
  a.page = app::page::shows;
  app::ShowPage page;
  page.show = a.library.shows.value()->front();
  page.show_id = page.show.id;
  std::vector<api::EpisodeEntry> eps(2);
  eps[0].id = 81;
  eps[0].season = 1;
  eps[0].episode = 5;
  eps[0].title = "Pilot";
  eps[0].air_date = "2020-01-05";
  // 500 characters are well over the limit for a summary; the other episode's 220 are exactly at
  // it.
  eps[0].summary = std::string(500, 's');
  eps[1].id = 82;
  eps[1].season = 1;
  // The number is padded to two digits but never cut: 5 is shown as "E05" and 123 as "E123".
  eps[1].episode = 123;
  eps[1].title = "Finale";
  eps[1].summary = std::string(220, 'f');
  page.episodes.set(std::move(eps));
  a.shows_page.show_page = std::move(page);
  return a;
}

TEST_F(LibraryPages, EpisodeRowsCarryTheirNumberDateAndSummary) {
  app::AppRuntime rt(one_season_show());
  const std::string screen = frame(rt);
  expect_all(screen, {"E05 · Pilot", "E123 · Finale"});
  // The air date closes the title's line at its right end.
  const auto title = screen_cells::cell_of(screen, "E05 · Pilot");
  const auto date = screen_cells::cell_of(screen, "2020-01-05");
  ASSERT_TRUE(title && date) << screen;
  EXPECT_EQ(title->y, date->y);
  // The screen is 160 wide and the date takes 10 cells, so starting past 140 puts it near the
  // right edge.
  EXPECT_GT(date->x, 140) << screen;
  EXPECT_EQ(screen.find(" seasons"), std::string::npos) << "no season count among the facts";
  EXPECT_EQ(screen.find(" episodes"), std::string::npos) << "no episode count among the facts";

  // One width on each side of 60, where the thumbnail changes from 16 wide to 12.
  for (float width : {100.0f, 50.0f}) {
    ui::FrameArena arena;
    // The view is called directly with facts made by hand, so the width can be chosen without a
    // runtime of that size.
    const app::ViewFacts facts{.width = width,
                               .images = rt.app.images,
                               .uploads = rt.app.uploads,
                               .library = rt.app.library,
                               .playback = rt.app.playback,
                               .image_base = rt.app.image_base(),
                               .now = rt.app.now,
                               .tv_mode = rt.app.tv_mode,
                               .windowed = rt.app.windowed,
                               .administers = false};
    const views::El page = views::shows_page(arena, rt.app.shows_page, facts, ui::runtime::Theme::dark());
    // Read from the element tree because a summary that wraps is broken over several lines on the
    // screen and could not be found there whole.
    const auto shown = view_tree::texts(page);
    // A summary above 220 characters keeps 219 and an ellipsis; one of 220 stays whole; both wrap.
    for (const std::string& want : {std::string(219, 's') + "…", std::string(220, 'f')}) {
      const auto it = std::find(shown.begin(), shown.end(), want);
      EXPECT_NE(it, shown.end()) << want.size();
    }
    const views::El* row = view_tree::find_id(page, ui::element::key_id(std::string_view("episode"), api::RecordId{81}));
    ASSERT_NE(row, nullptr);
    // The row is read by position: child 0 is the thumbnail, child 1 the column of texts, and that
    // column's child 1 the summary below the title line. Adding an element before one of these
    // changes what is checked here.
    const views::El* thumb = view_tree::children(*row).at(0);
    EXPECT_EQ(thumb->width(), ui::Length::fixed(width < 60 ? 12.0f : 16.0f)) << width;
    const views::El* summary = view_tree::children(*view_tree::children(*row).at(1)).at(1);
    const auto* text = std::get_if<ui::element::TextData>(&summary->payload);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->wrap);
  }
}

TEST_F(LibraryPages, LeftAndRightLeaveAOneSeasonShowAlone) {
  app::AppRuntime rt(one_season_show());
  frame(rt);
  // Moves to the second episode first; on the first one, a key that wrongly set the focus back to
  // 0 would go unnoticed.
  frame(rt, {key(gfx::input::Key::Down)});
  ASSERT_EQ(rt.app.shows_page.show_page->episode, 1u);
  for (auto k : {gfx::input::Key::Left, gfx::input::Key::Right}) {
    frame(rt, {key(k)});
    EXPECT_EQ(rt.app.shows_page.show_page->episode, 1u) << "the focus stays on the second episode";
    EXPECT_EQ(rt.app.shows_page.show_page->season, 0u);
  }
}

// Down through a season longer than the screen: the selected episode stays in view; the show
// opened again starts at its top.
TEST_F(LibraryPages, TheSelectedEpisodeStaysInViewAsTheArrowsMoveIt) {
  App a = library();
  a.page = app::page::shows;
  app::AppRuntime rt(std::move(a));
  std::vector<api::EpisodeEntry> eps;
  for (std::uint32_t e = 1; e <= 40; ++e) {
    api::EpisodeEntry ep;
    ep.id = 100 + e;
    ep.show_id = 7;
    ep.season = 1;
    ep.episode = e;
    ep.title = "Episode " + std::to_string(e);
    eps.push_back(ep);
  }
  // "E07 · Episode 7" on the screen, not the start of a longer number.
  auto shows = [](const std::string& screen, std::uint32_t n) {
    const std::string row = fmt::format("E{:02} · Episode {}", n, n);
    // A match followed by another digit is part of a longer number, so the search goes on behind
    // it. The cast is needed because the screen holds UTF-8, whose bytes can be negative as char,
    // and isdigit is not defined for those.
    for (auto at = screen.find(row); at != std::string::npos; at = screen.find(row, at + 1))
      if (at + row.size() < screen.size() && !std::isdigit(static_cast<unsigned char>(screen[at + row.size()])))
        return true;
    return false;
  };
  // Used for the first visit and again after Escape. The episodes are sent each time, because
  // opening the show makes a new page that waits for its own answer.
  auto open_show = [&] {
    frame(rt);
    frame(rt, {key(gfx::input::Key::Enter)});
    EXPECT_TRUE(rt.app.shows_page.show_page);
    rt.app.handle_event(AppEvent::Episodes{eps, 7});
    return frame(rt);
  };
  std::string screen = open_show();
  EXPECT_TRUE(shows(screen, 1)) << screen;
  EXPECT_FALSE(shows(screen, 40)) << "the season runs past the screen\n" << screen;
  // Checked after every single press, so the test stops at the first episode that slips out of
  // view rather than only comparing the end.
  for (std::uint32_t e = 2; e <= 40; ++e) {
    screen = frame(rt, {key(gfx::input::Key::Down)});
    ASSERT_TRUE(shows(screen, e)) << "episode " << e << " is selected and out of view\n" << screen;
  }
  frame(rt, {key(gfx::input::Key::Escape)});
  // The last visit ended at episode 40, so finding episode 1 shows that the scroll position was
  // not carried over.
  screen = open_show();
  EXPECT_TRUE(shows(screen, 1)) << "opened again at its top\n" << screen;
}

TEST_F(LibraryPages, MusicAlbumsArtistsAndAnAlbum) {
  App a = library();
  a.page = app::page::music;
  api::AlbumEntry al;
  al.id = 40;
  al.title = "Blue Hours";
  al.artist = "The Quiet";
  al.artist_id = 3;
  a.library.albums.set(std::vector{al});
  app::AppRuntime rt(std::move(a));
  expect_all(frame(rt), {"albums", "artists", "albums (1)", "Blue Hours", "The Quiet"});
  frame(rt, {key(gfx::input::Key::Enter)});
  ASSERT_TRUE(rt.app.music_page.album_page);
  api::AlbumDetail d;
  d.album = al;
  api::TrackEntry t;
  t.title = "Morning";
  t.track_number = 7;
  // 187,000 ms are 3 minutes and 7 seconds: "3:07" on the track, and "3m" in the album's total.
  t.duration_ms = 187'000;
  d.tracks = {t};
  // The id 40 matches the album that Enter opened, and the detail brings the tracks that the list
  // entry lacks.
  rt.app.handle_event(AppEvent::Album{d, 40});
  expect_all(frame(rt), {"Blue Hours", " 7. Morning", "3:07", "1 tracks · 3m", "enter play"});
  rt.app.update(app::MusicMsg(app::music_msg::OpenArtist{3, "The Quiet"}));
  // The artist was opened while the album's page was still up; removing that page leaves the
  // artist's albums to be shown.
  rt.app.music_page.album_page.reset();
  rt.app.handle_event(AppEvent::ArtistAlbums{std::vector{al}, 3});
  frame(rt);
  expect_all(frame(rt), {"The Quiet", "Blue Hours"});
}

TEST_F(LibraryPages, SearchDiscoverTitleAndStatistics) {
  App a = library();
  a.page = app::page::search;
  a.search_page.search_query = "har";
  api::LibrarySearchHit m, s;
  m.media_type = "movie";
  m.title = "Harbor Lights";
  m.release_date = "2019-05-01";
  s.media_type = "tv";
  s.title = "Night Shift";
  // The results are in place before the first frame, so the page shows them without a search being
  // sent. They are grouped by kind, with "tv" under "shows".
  a.search_page.search_results.set(std::vector{m, s});
  app::AppRuntime rt(std::move(a));
  expect_all(frame(rt), {"Search", "har", "movies", "Harbor Lights", "2019-05-01", "shows", "Night Shift"});

  rt.app.page = app::page::discover;
  api::ForYouResponse fy;
  fy.facets = {api::TasteFacet{"genre", "drama", 1}};
  api::ForYouPick p;
  p.kind = "movie";
  p.title = "Far Away";
  p.reason = "because you watched";
  p.tmdb_id = 5;
  // The only new movie, and so the pick that Enter opens further down.
  fy.new_movies = {p};
  api::RewatchPick rw;
  rw.title = "Up & Away";
  rw.times_watched = 3;
  rw.days_since = 45;
  fy.rewatch = {rw};
  rt.app.handle_event(AppEvent::ForYou{fy});
  std::string screen = frame(rt);
  expect_all(screen, {"Your taste:", "drama", "New movies for you", "Far Away", "Worth a rewatch", "3× · 45d ago"});
  screen = frame(rt, {key(gfx::input::Key::Enter)});
  // Enter on a pick only starts the request; the title page fills when the answer is handed in
  // below.
  EXPECT_TRUE(rt.app.discover_page.discover_title.loading());
  api::DiscoverEntry d;
  d.title = "Far Away";
  d.release_date = "2021-02-03";
  // Exactly halfway between 7.2 and 7.3, and a float holds it exactly; the page is expected to
  // show "7.2".
  d.rating = 7.25f;
  d.cast_list = {"Mia Wong"};
  rt.app.handle_event(AppEvent::DiscoverTitle{d});
  screen = frame(rt);
  expect_all(screen, {"Far Away", "Close", "2021", "★ 7.2", "Mia Wong", "not in your library yet"});
  frame(rt, {key(gfx::input::Key::Escape)});
  EXPECT_TRUE(rt.app.discover_page.discover_title.not_requested());

  rt.app.page = app::page::stats;
  // The page was switched by writing the state directly, with no event after it, so the change is
  // counted by hand.
  ++rt.app.change_counter;
  expect_all(frame(rt), {"stats", "7d", "14d", "music", "loading stats"});
  api::ZuvStats st;
  st.library.movies = 3;
  // 5,400,000 ms are 1.5 hours, and the 90,000,000 ms watched are 25 hours.
  st.library.movie_ms = 5'400'000;
  st.activity.watch_ms = 90'000'000;
  // 1,770,000 ms are 29.5 minutes, which are rounded to "30 min"; the 4 follows as the count.
  st.top_artists = {api::ArtistListen{"The Quiet", 4, 1'770'000}};
  // The peak is the busier day: 600,000 ms are 10 minutes, shown as "10:00", against 154,000 ms on
  // the other.
  st.recent_days = {api::DayActivity{"2026-12-13", 600'000, 0}, api::DayActivity{"2026-12-14", 0, 154'000}};
  rt.app.handle_event(AppEvent::Stats{st});
  expect_all(frame(rt), {"library", "movies", "movie hours", "1.5 h", "your activity · last 14 days", "25 h",
                         "top artists", "30 min · 4", "per day · last 14 days · peak 10:00", "12-13"});
}

}  // namespace
}  // namespace library_pages_test
