// The search page as the App composes it: the query and its reply, and a hit
// opening on the page of its kind, at once or, by the shell, when that
// page's list arrives.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/compose.hpp"
#include "app/msg.hpp"

namespace search_test {

namespace {

using app::App;
using app::AppEvent;

// Two tracks in the music queue, the first current and not playing.
void queue_two(App& a) {
  a.playback.music_queue = {app::QueueEntry{1, "A", "", "", 1000, "music/a.ogg"},
                            app::QueueEntry{2, "B", "", "", 1000, "music/b.ogg"}};
  a.playback.queue_index = 0;
}

TEST(Search, TrimmedQueriesAndStaleResults) {
  App a = App::default_();
  a.update(app::SearchMsg(app::search_msg::Query{"star "}));
  EXPECT_TRUE(a.search_page.search_armed);
  api::LibrarySearchHit movie, show, plain;
  movie.media_type = "movie";
  movie.poster_path = "/media/movies/x/poster.avif";
  show.media_type = "tv";
  show.poster_path = "/covers/y.jpg";
  plain.poster_path = "shows/z/poster.avif";
  a.search_page.search_selection = 2;
  // The reply for an older query is dropped; the one for the trimmed text is applied.
  a.handle_event(AppEvent::LibrarySearch{std::vector{movie}, "sta"});
  EXPECT_TRUE(a.search_page.search_results.not_requested());
  a.handle_event(AppEvent::LibrarySearch{std::vector{movie, show, plain}, "star"});
  ASSERT_TRUE(a.search_page.search_results.value());
  const auto& hits = *a.search_page.search_results.value();
  EXPECT_EQ(hits[0].poster_path, "movies/x/poster.avif");
  EXPECT_EQ(hits[1].poster_path, "covers/y.jpg");
  EXPECT_EQ(hits[2].poster_path, "shows/z/poster.avif");
  EXPECT_EQ(a.search_page.search_selection, 0u);

  // Opening a movie hit whose list was never requested switches page and opens nothing.
  a.update(app::SearchMsg(app::search_msg::OpenAt{0}));
  EXPECT_EQ(a.page, app::page::movies);
  EXPECT_FALSE(a.movies_page.movie_detail);

  a.update(app::SearchMsg(app::search_msg::Query{"   "}));
  EXPECT_FALSE(a.search_page.search_armed);
  EXPECT_TRUE(a.search_page.search_results.not_requested());
}

TEST(Search, AMusicHitOpensItsAlbumWhateverTheMusicPageShows) {
  App a = App::default_();
  std::vector<api::AlbumEntry> albums(3);
  for (int i = 0; i < 3; ++i) albums[i].id = 40 + i;
  a.library.albums.set(albums);
  a.music_page.music_tab = 1;
  a.music_page.artist_page = app::ArtistPage{};
  api::LibrarySearchHit hit;
  hit.media_type = "music";
  hit.id = 42;
  a.search_page.search_results.set(std::vector{hit});
  a.update(app::SearchMsg(app::search_msg::OpenSelected{}));
  ASSERT_TRUE(a.music_page.album_page);
  EXPECT_EQ(a.music_page.album_page->album_id, 42);
  EXPECT_EQ(a.music_page.selected_album, 2u);
  EXPECT_FALSE(a.music_page.artist_page);
}

// A hit chosen while its page's list is on its way opens when the list arrives; going anywhere
// else before that drops it.
TEST(Search, AHitWaitsForItsListAndNavigationDropsIt) {
  struct Kind {
    const char* type;
    app::Page page;
    api::RecordId id;
    void (*loading)(App&);
    AppEvent (*arrives)();
    bool (*opened)(const App&);
  };
  const Kind kinds[] = {
      {"movie", app::page::movies, 101, [](App& a) { a.library.movies.set_loading(); },
       [] {
         std::vector<api::MovieEntry> movies(3);
         for (std::size_t i = 0; i < movies.size(); ++i) movies[i].id = static_cast<api::RecordId>(100 + i);
         return AppEvent(AppEvent::Movies{movies});
       },
       [](const App& a) { return a.movies_page.movie_detail && a.movies_page.movie_detail->movie.id == 101; }},
      {"tv", app::page::shows, 8, [](App& a) { a.library.shows.set_loading(); },
       [] {
         std::vector<api::ShowEntry> shows(2);
         shows[0].id = 7;
         shows[1].id = 8;
         return AppEvent(AppEvent::Shows{shows});
       },
       [](const App& a) { return a.shows_page.show_page && a.shows_page.show_page->show_id == 8; }},
      {"music", app::page::music, 41, [](App& a) { a.library.albums.set_loading(); },
       [] {
         std::vector<api::AlbumEntry> albums(2);
         albums[0].id = 40;
         albums[1].id = 41;
         return AppEvent(AppEvent::Albums{albums});
       },
       [](const App& a) { return a.music_page.album_page && a.music_page.album_page->album_id == 41; }},
  };
  using app::ShellMsg;
  struct Between {
    const char* what;
    void (*act)(App&, app::Page hit_page);
    bool opens;
  };
  const Between betweens[] = {
      {"nothing", [](App&, app::Page) {}, true},
      {"another page", [](App& a, app::Page) { a.update(app::Msg(ShellMsg::Navigate{app::page::stats})); }, false},
      {"the same page chosen again", [](App& a, app::Page p) { a.update(app::Msg(ShellMsg::Navigate{p})); }, false},
      {"back", [](App& a, app::Page) { a.update(app::Msg(ShellMsg::Escape{})); }, false},
      {"the search page", [](App& a, app::Page) { a.update(app::Msg(ShellMsg::OpenSearch{})); }, false},
      // A play the person starts without leaving the page.
      {"a track played from the queue panel",
       [](App& a, app::Page) {
         queue_two(a);
         a.update(app::Msg(app::PlaybackMsg(app::playback_msg::PlayQueueAt{1})));
       },
       false},
      {"the desktop's media key next",
       [](App& a, app::Page) {
         queue_two(a);
         const auto [value, code] = app::media_command_pair(app::MediaCommand(app::media_command::Next{}));
         a.handle_event(AppEvent::MediaControl{value, code});
       },
       false},
  };
  for (const auto& k : kinds)
    for (const auto& b : betweens) {
      SCOPED_TRACE(std::string(k.type) + " after " + b.what);
      App a = App::default_();
      k.loading(a);
      api::LibrarySearchHit hit;
      hit.media_type = k.type;
      hit.id = k.id;
      a.search_page.search_results.set(std::vector{hit});
      a.update(app::SearchMsg(app::search_msg::OpenSelected{}));
      EXPECT_EQ(a.page, k.page);
      EXPECT_FALSE(k.opened(a));
      b.act(a, k.page);
      a.handle_event(k.arrives());
      EXPECT_EQ(k.opened(a), b.opens);
    }
}

// A hit that waits for its list: the page it switched to shows its list,
// not the title opened there before, and still does once the list came
// without the hit.
TEST(Search, AWaitingHitsPageShowsItsList) {
  struct Case {
    const char* type;
    app::Page page;
    // The list on its way, and a title open on the page.
    void (*before)(App&);
    AppEvent (*arrives)();
  };
  const Case cases[] = {
      {"movie", app::page::movies,
       [](App& a) {
         a.library.movies.set_loading();
         api::MovieEntry earlier;
         earlier.id = 5;
         a.movies_page.movie_detail = app::MovieDetail{earlier};
       },
       [] { return AppEvent(AppEvent::Movies{std::vector<api::MovieEntry>(1)}); }},
      {"tv", app::page::shows,
       [](App& a) {
         a.library.shows.set_loading();
         a.shows_page.show_page = app::ShowPage{};
         a.shows_page.show_page->show_id = 5;
       },
       [] { return AppEvent(AppEvent::Shows{std::vector<api::ShowEntry>(1)}); }},
      {"music", app::page::music,
       [](App& a) {
         a.library.albums.set_loading();
         a.music_page.artist_page = app::ArtistPage{};
         a.music_page.album_page = app::AlbumPage{};
       },
       [] { return AppEvent(AppEvent::Albums{std::vector<api::AlbumEntry>(1)}); }},
  };
  const auto anything_open = [](const App& a) {
    return a.movies_page.movie_detail || a.shows_page.show_page || a.music_page.album_page || a.music_page.artist_page;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    App a = App::default_();
    c.before(a);
    api::LibrarySearchHit hit;
    hit.media_type = c.type;
    hit.id = 9;
    a.search_page.search_results.set(std::vector{hit});
    a.update(app::SearchMsg(app::search_msg::OpenSelected{}));
    EXPECT_EQ(a.page, c.page);
    ASSERT_TRUE(a.waiting_title);
    EXPECT_FALSE(anything_open(a)) << "the title opened before still shows";
    a.handle_event(c.arrives());
    EXPECT_FALSE(a.waiting_title);
    EXPECT_FALSE(anything_open(a));
  }
}

// The movies list arriving while a hit waits for it: the library takes the
// list, which opens nothing by itself, and only once it is in does the shell
// open the hit, back on the movies page.
TEST(Search, AWaitingHitOpensOnlyOnceTheListsHandlerHasReturned) {
  App a = App::default_();
  a.library.movies.set_loading();
  api::LibrarySearchHit hit;
  hit.media_type = "movie";
  hit.id = 101;
  a.search_page.search_results.set(std::vector{hit});
  a.update(app::SearchMsg(app::search_msg::OpenSelected{}));
  std::vector<api::MovieEntry> movies(3);
  for (std::size_t i = 0; i < movies.size(); ++i) movies[i].id = static_cast<api::RecordId>(100 + i);
  AppEvent::Movies arrived{movies};

  a.library.take(arrived);
  ASSERT_TRUE(a.library.movies.value());
  EXPECT_FALSE(a.movies_page.movie_detail) << "nothing opened while the library took the list";
  ASSERT_TRUE(a.waiting_title);

  a.list_arrived(app::LibraryList::movies);
  ASSERT_TRUE(a.movies_page.movie_detail);
  EXPECT_EQ(a.movies_page.movie_detail->movie.id, 101);
  EXPECT_EQ(a.movies_page.selected_movie, 1u);
  EXPECT_FALSE(a.waiting_title);
}

}  // namespace
}  // namespace search_test
