// Which theme colour each library page and the identify dialog paint their
// cards, selections and placeholders with: the selection fill is the border
// slot of the theme (`surface` here), never the outline or the control slot.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/pages/identify/page.hpp"
#include "app/pages/music/views.hpp"
#include "ui/element/id.hpp"
#include "views/cards.hpp"
#include "app/screens.hpp"
#include "tree.hpp"

namespace page_colours_test {

namespace {

using app::App;
using Theme = ui::runtime::Theme;
using ui::element::Color;
using ui::element::key_id;
using views::El;
using view_tree::find_id;

// The views are built with this same theme and the expected colours are read from it, so a case
// compares slots and holds no colour values of its own.
const ui::runtime::Theme theme = ui::runtime::Theme::dark();

api::CreditEntry actor(std::string name) {
  api::CreditEntry c;
  c.person_name = std::move(name);
  c.role = "actor";
  return c;
}

// The episodes get ids 41 and 42, which the test's row keys are built from. No episode is selected
// here, so the focused row the cases expect, the first, comes from the default state.
App with_show() {
  App a = App::default_();
  a.page = app::page::shows;
  app::ShowPage page;
  page.show.title = "Night Shift";
  page.show.folder_name = "Night Shift";
  std::vector<api::EpisodeEntry> eps;
  for (int i = 1; i <= 2; ++i) {
    api::EpisodeEntry e;
    e.id = 40 + i;
    e.season = 1;
    e.episode = static_cast<std::uint32_t>(i);
    e.title = "Part " + std::to_string(i);
    eps.push_back(e);
  }
  page.episodes.set(std::move(eps));
  // The cast is stored in the library under the kind and the show's id, not in the page. The id
  // has to be read here, before the page is moved into the app state below.
  app::TitleCast cast{std::string(app::show_cast_kind), page.show_id, {}};
  cast.cast.set(std::vector<api::CreditEntry>{actor("Mia Wong")});
  a.library.casts.push_back(std::move(cast));
  a.shows_page.show_page = std::move(page);
  return a;
}

// The tracks get ids 71 and 72. Nothing selects a track, so the case for the selected row relies
// on the default selection being the first one.
App with_album() {
  App a = App::default_();
  a.page = app::page::music;
  app::AlbumPage page;
  api::AlbumDetail d;
  d.album.title = "Night Drive";
  for (int i = 1; i <= 2; ++i) {
    api::TrackEntry t;
    t.id = 70 + i;
    t.track_number = static_cast<std::uint32_t>(i);
    t.title = "Track " + std::to_string(i);
    d.tracks.push_back(t);
  }
  page.detail.set(std::move(d));
  a.music_page.album_page = std::move(page);
  return a;
}

App with_artists() {
  App a = App::default_();
  a.page = app::page::music;
  a.music_page.music_tab = 1;
  // The cases look at artist 1, at index 0. Moving the selection to index 1 leaves that tile with
  // its unselected border, which is the one being checked.
  a.music_page.selected_album = 1;  // the second tile is selected
  std::vector<api::ArtistEntry> list;
  for (int i = 1; i <= 2; ++i) {
    api::ArtistEntry e;
    e.id = i;
    e.name = "Artist " + std::to_string(i);
    list.push_back(e);
  }
  a.library.artists.set(std::move(list));
  return a;
}

App with_hits() {
  App a = App::default_();
  a.page = app::page::search;
  a.search_page.search_query = "night";
  api::LibrarySearchHit h;
  h.media_type = "movie";
  h.title = "Night Shift";
  a.search_page.search_results.set(std::vector<api::LibrarySearchHit>{h});
  return a;
}

// The page field is left alone because the person view is built straight from `person_page`. Title
// id 5 and media type "movie" together make up the row's key in the test.
App with_person() {
  App a = App::default_();
  app::PersonPage p;
  p.name = "Mia Wong";
  api::PersonResult r;
  r.name = p.name;
  api::PersonTitle t;
  t.id = 5;
  t.title = "Far Away";
  t.media_type = "movie";
  t.role = "Acting";
  r.titles.push_back(t);
  p.result.set(std::move(r));
  a.person_page = std::move(p);
  return a;
}

App with_continue() {
  App a = App::default_();
  api::ContinueWatchingItem c;
  c.media_type = "movie";
  c.media_id = 1;
  c.title = "Harbor Lights";
  c.folder_name = "Harbor Lights (2019)";
  c.position_ms = 30'000;
  c.duration_ms = 60'000;
  // This agrees with 30'000 of 60'000 ms. The text "50%" is also part of the card keys both tests
  // look up, so changing the percentage here means changing those keys.
  c.progress_percent = 50;
  // The copy keeps the same progress, so only the title tells the two card keys apart; the media
  // id is not part of them.
  api::ContinueWatchingItem second = c;
  second.media_id = 2;
  second.title = "Up & Away";
  a.library.continue_watching.set(std::vector<api::ContinueWatchingItem>{c, second});
  return a;
}

// The identify dialog with two candidates and no pictures yet, the first selected.
App with_candidates() {
  App a = App::default_();
  app::IdentifyDialog d;
  d.title = "Harbor Lights";
  std::vector<app::IdentifyCandidate> found;
  for (std::uint32_t i = 1; i <= 2; ++i) {
    api::TmdbSearchResult r;
    r.tmdb_id = i;
    r.title = "Harbor Lights " + std::to_string(i);
    // The candidates name a poster but no picture is loaded into the app state, so the thumbnail
    // is drawn as its placeholder, whose colour is checked.
    r.poster_path = "/p" + std::to_string(i) + ".jpg";
    found.emplace_back(std::move(r));
  }
  d.candidates.set(std::move(found));
  a.identify = std::move(d);
  return a;
}

enum class Part { background, border };

// One expectation: `state` builds the app, `page` draws it, `id` and `path` lead to an element,
// and the colour chosen by `part` must equal the theme's `slot`. An id of 0 is not looked up; it
// stands for the person page's initial tile.
struct Case {
  const char* name;
  App (*state)();
  El (*page)(ui::FrameArena&, const App&);
  std::uint64_t id;
  std::vector<std::size_t> path;  // child indices below the element with the id
  Part part;
  // A pointer to a member of the theme, so the table names a slot and the colour is read from the
  // theme only when the case runs.
  Color Theme::*slot;
};

// What the shell tells a page's view 100 cells wide.
app::ViewFacts facts(const App& a) { return views::view_facts(a, 100, 0, 100, 0); }
// The views take different arguments. These wrappers give them one signature, so that a plain
// function pointer in `Case` can hold any of them.
El shows(ui::FrameArena& arena, const App& a) { return views::shows_page(arena, a.shows_page, facts(a), theme); }
El music(ui::FrameArena& arena, const App& a) { return views::music_page(arena, a.music_page, theme, facts(a)); }
El search(ui::FrameArena& arena, const App& a) { return views::search_page(arena, a.search_page, a.images, theme); }
// Dereferences `person_page` unchecked, so it may be paired only with a state that sets it, as
// `with_person` does.
El person(ui::FrameArena& arena, const App& a) {
  return views::person_page(arena, *a.person_page, a.images, a.image_base(), theme);
}
// Needs a state with `identify` set, as `with_candidates` leaves it.
El identify(ui::FrameArena& arena, const App& a) {
  return views::identify_dialog(arena, *a.identify, a.images, a.image_base(), theme, 100, 40);
}
El home(ui::FrameArena& arena, const App& a) {
  return views::home_page(arena, a.home_page, {a.library.continue_watching, a.library.movies, a.library.shows}, a.images,
                          a.tv_mode, theme, 100);
}

TEST(PageColours, CardsSelectionsAndPlaceholdersUseTheSlotsOfTheirPages) {
  // Keys are rebuilt from the parts that identify each element, so they must follow the fixtures:
  // 41 is 40 + 1 from `with_show`. A mismatch shows up as an element not found, not as a wrong
  // colour.
  const std::uint64_t ep1 = key_id(std::string_view("episode"), api::RecordId{41});
  const std::uint64_t ep2 = key_id(std::string_view("episode"), api::RecordId{42});
  const std::uint64_t track1 = key_id(std::string_view("track"), api::RecordId{71});
  const std::uint64_t artist1 = key_id(std::string_view("artist"), api::RecordId{1});
  const std::uint64_t cast = key_id(std::string_view("cast"), std::string_view("Mia Wong"));
  const std::uint64_t person_row =
      key_id(std::string_view("person-title"), api::RecordId{5}, std::string_view("movie"));
  // The row's second card: the first is the selected one.
  const std::uint64_t continue_card =
      key_id(std::string_view("card"), std::string_view("Up & Away"), std::string_view("50%"));
  // The card is the one child of the dialog's panel.
  const std::uint64_t identify_card = key_id(std::string_view("identify"));
  const std::uint64_t first_result =
      key_id(std::string_view("identify-result"), std::string_view("tmdb-1-movie"));
  // Rows sharing a name check the background and the border of one element. An empty path means
  // the element with the id itself; {0} means its first child, such as the avatar inside an artist
  // tile.
  const Case cases[] = {
      {"focused episode row", with_show, shows, ep1, {}, Part::background, &Theme::surface},
      {"focused episode row", with_show, shows, ep1, {}, Part::border, &Theme::accent},
      {"other episode row", with_show, shows, ep2, {}, Part::background, &Theme::card},
      {"other episode row", with_show, shows, ep2, {}, Part::border, &Theme::surface},
      {"cast placeholder", with_show, shows, cast, {0}, Part::background, &Theme::surface},
      {"selected track row", with_album, music, track1, {}, Part::background, &Theme::surface},
      {"artist tile", with_artists, music, artist1, {}, Part::border, &Theme::surface},
      {"artist avatar", with_artists, music, artist1, {0}, Part::background, &Theme::surface},
      {"selected search hit", with_hits, search, key_id(std::string_view("hit"), std::size_t{0}), {},
       Part::background, &Theme::surface},
      {"selected person title", with_person, person, person_row, {}, Part::background, &Theme::surface},
      {"person title thumbnail", with_person, person, person_row, {0}, Part::background, &Theme::surface},
      {"person photo placeholder", with_person, person, 0, {}, Part::background, &Theme::surface},
      {"media card", with_continue, home, continue_card, {}, Part::border, &Theme::surface},
      {"identify card", with_candidates, identify, identify_card, {0}, Part::background, &Theme::surface},
      {"identify card", with_candidates, identify, identify_card, {0}, Part::border, &Theme::outline},
      {"selected identify result", with_candidates, identify, first_result, {}, Part::background, &Theme::surface},
      {"selected identify result", with_candidates, identify, first_result, {}, Part::border, &Theme::accent},
      {"identify thumbnail", with_candidates, identify, first_result, {0}, Part::background, &Theme::surface},
  };
  for (const Case& c : cases) {
    // Declared before the page so that it is destroyed after it. Each case gets a fresh arena and
    // a fresh app, so no state passes from one case to the next.
    ui::FrameArena arena;
    const App a = c.state();
    const El page = c.page(arena, a);
    const El* e = nullptr;
    // This tile is reached by its position in the tree instead of a key, so a change in the order
    // of the person page's children breaks this case.
    if (c.id == 0) {
      // The person's initial tile: the first child of the header row under the heading.
      e = view_tree::children(*view_tree::children(page)[1])[0];
    } else {
      e = find_id(page, c.id);
    }
    // Fatal, because the next line dereferences the element. It ends the whole test, so the cases
    // after a missing element do not run; the message carries the page's joined text to show what
    // was drawn.
    ASSERT_NE(e, nullptr) << c.name << "\n" << view_tree::joined(page);
    // Goes down one level for each index; with an empty path the element stays as found.
    for (std::size_t i : c.path) e = view_tree::children(*e).at(i);
    const auto& colour = c.part == Part::background ? e->background : e->border_color;
    // The colours are optional. An unset one must stop the test here, before it is dereferenced
    // for the comparison.
    ASSERT_TRUE(colour.has_value()) << c.name;
    EXPECT_EQ(*colour, theme.*c.slot) << c.name;
  }
}

// The track is not inside the card element but beside it, so the test finds the card by key, goes
// up to its holder and from there down into the bar's row.
TEST(PageColours, TheHomeProgressTrackIsTheBorderSlot) {
  ui::FrameArena arena;
  const App a = with_continue();
  const El page = home(arena, a);
  const El* holder = nullptr;
  const std::uint64_t id = key_id(std::string_view("card"), std::string_view("Harbor Lights"), std::string_view("50%"));
  // The third argument receives the element that holds the match, which the search result alone
  // would not give.
  ASSERT_NE(find_id(page, id, &holder), nullptr) << view_tree::joined(page);
  ASSERT_NE(holder, nullptr);
  // The card's column holds the card, then the bar's row with the track in it.
  const auto kids = view_tree::children(*holder);
  // The exact count guards the index 1 used next and also fails if another element joins the
  // column, when that index might no longer be the bar.
  ASSERT_EQ(kids.size(), 2u);
  const El* track = view_tree::children(*kids[1]).at(0);
  ASSERT_TRUE(track->background);
  EXPECT_EQ(*track->background, theme.surface);
  // The height is a fixed 0.35 units, a thin line that does not depend on any content.
  EXPECT_EQ(track->height(), ui::Length::fixed(0.35f));
}

}  // namespace
}  // namespace page_colours_test
