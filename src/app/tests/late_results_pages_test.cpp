// A late answer changes nothing (late_results.hpp): the rows of the pages
// that show one record at a time (a discover pick, a show's episodes, an
// album, an artist's albums, a person) and of the library search.
#include <string>
#include <utility>

#include "app/pages/discover/page.hpp"
#include "app/pages/music/page.hpp"
#include "app/pages/person/page.hpp"
#include "app/pages/search/page.hpp"
#include "app/pages/shows/page.hpp"
#include "late_results.hpp"

namespace late {
namespace {

using app::App;

// The season and episode selected on the open show.
std::pair<std::size_t, std::size_t> a_selection(const App& a) {
  return {a.shows_page.show_page->season, a.shows_page.show_page->episode};
}

// Two discover picks that the library does not hold: Escape, then the next
// pick, within the first pick's reply.
Row discover_row() {
  Row row;
  row.name = "discover pick then the next pick";
  row.rule = R"({"path": "/api/discover/title"})";
  // The first pick's reply comes while the second pick's page waits for its own.
  row.newer_rule = row.rule;
  row.prepare = [](LateResults& t) {
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::discover}));
    ASSERT_TRUE(t.frames_until([](const App& a) {
      const auto* fy = a.discover_page.for_you.value();
      return fy != nullptr && fy->new_movies.size() >= 2;
    }));
  };
  row.older = [](LateResults& t) { t.send(app::Msg(app::DiscoverMsg(app::discover_msg::Open{0, 0}))); };
  row.newer = [](LateResults& t) {
    t.send(app::Msg(app::DiscoverMsg(app::discover_msg::CloseTitle{})));
    t.send(app::Msg(app::DiscoverMsg(app::discover_msg::Open{0, 1})));
  };
  row.newer_applied = [](const App& a) {
    const auto* title = a.discover_page.discover_title.value();
    return title != nullptr && title->title == a.discover_page.for_you.value()->new_movies[1].title;
  };
  return row;
}

// A show's episodes asked twice (the show left and opened again): the
// first reply, coming last, must not reset the episode the person moved to.
Row episodes_row() {
  Row row;
  row.name = "episodes of a show then again";
  row.rule = R"({"path_regex": "^/api/shows/-?[0-9]+/episodes$"})";
  row.prepare = [](LateResults& t) {
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::shows}));
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.library.shows.value() != nullptr; }));
  };
  row.older = [](LateResults& t) { t.send(app::Msg(app::ShowsMsg(app::shows_msg::Open{0}))); };
  row.newer = [](LateResults& t) {
    escape(t);
    t.send(app::Msg(app::ShowsMsg(app::shows_msg::Open{0})));
    ASSERT_TRUE(t.frames_until([](const App& a) {
      return a.shows_page.show_page && a.shows_page.show_page->episodes.value() != nullptr;
    }));
    const auto was = a_selection(t.app());
    t.send(app::Msg(app::ShowsMsg(app::shows_msg::MoveEpisode{1})));
    if (a_selection(t.app()) == was) t.send(app::Msg(app::ShowsMsg(app::shows_msg::MoveEpisode{-1})));
    ASSERT_NE(a_selection(t.app()), was) << "the show has one episode in its season";
  };
  row.newer_applied = [](const App& a) {
    return a.shows_page.show_page && a.shows_page.show_page->episodes.value() != nullptr;
  };
  return row;
}

void music_albums(LateResults& t) {
  t.send(app::Msg(app::ShellMsg::Navigate{app::page::music}));
  ASSERT_TRUE(t.frames_until([](const App& a) {
    const auto* albums = a.library.albums.value();
    return albums != nullptr && albums->size() >= 2;
  }));
}

// An album, left for another one.
Row album_row() {
  Row row;
  row.name = "album then another album";
  row.rule = R"({"path_regex": "^/api/albums/-?[0-9]+$"})";
  row.prepare = music_albums;
  row.older = [](LateResults& t) { t.send(app::Msg(app::MusicMsg(app::music_msg::OpenAlbum{0}))); };
  row.newer = [](LateResults& t) {
    escape(t);
    t.send(app::Msg(app::MusicMsg(app::music_msg::OpenAlbum{1})));
  };
  row.newer_applied = [](const App& a) {
    const auto& open = a.music_page.album_page;
    return open && open->album_id == (*a.library.albums.value())[1].id && open->detail.value() != nullptr;
  };
  return row;
}

// An artist's albums, left for another artist's.
Row artist_row() {
  Row row;
  row.name = "artist then another artist";
  row.rule = R"({"path": "/api/albums", "query_regex": "artist="})";
  row.prepare = [](LateResults& t) {
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::music}));
    t.send(app::Msg(app::MusicMsg(app::music_msg::Tab{1})));
    ASSERT_TRUE(t.frames_until([](const App& a) {
      const auto* artists = a.library.artists.value();
      return artists != nullptr && artists->size() >= 2;
    }));
  };
  const auto open = [](LateResults& t, std::size_t i) {
    const auto& artist = (*t.app().library.artists.value())[i];
    t.send(app::Msg(app::MusicMsg(app::music_msg::OpenArtist{artist.id, artist.name})));
  };
  row.older = [open](LateResults& t) { open(t, 0); };
  row.newer = [open](LateResults& t) {
    escape(t);
    open(t, 1);
  };
  row.newer_applied = [](const App& a) {
    const auto& page = a.music_page.artist_page;
    return page && page->artist_id == (*a.library.artists.value())[1].id && page->albums.value() != nullptr;
  };
  return row;
}

// A person's titles, the person closed and another opened.
Row person_row() {
  Row row;
  row.name = "person then another person";
  row.rule = R"({"path": "/api/cast"})";
  row.prepare = [](LateResults& t) {
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.library.movies.value() != nullptr; }));
    t.send(app::Msg(app::MoviesMsg(app::movies_msg::Open{0})));
    ASSERT_TRUE(t.frames_until([](const App& a) {
      const auto* cast = a.library.cast("movie", a.movies_page.movie_detail->movie.id).value();
      return cast != nullptr && cast->size() >= 2;
    })) << "the first movie has no two cast members";
  };
  const auto name = [](const App& a, std::size_t i) {
    return (*a.library.cast("movie", a.movies_page.movie_detail->movie.id).value())[i].person_name;
  };
  row.older = [name](LateResults& t) {
    t.send(app::Msg(app::PersonMsg(app::person_msg::Open{name(t.app(), 0)})));
  };
  row.newer = [name](LateResults& t) {
    t.send(app::Msg(app::PersonMsg(app::person_msg::Close{})));
    t.send(app::Msg(app::PersonMsg(app::person_msg::Open{name(t.app(), 1)})));
  };
  row.newer_applied = [name](const App& a) {
    return a.person_page && a.person_page->name == name(a, 1) && a.person_page->result.value() != nullptr;
  };
  return row;
}

// The library search, typed on before the first query's answer.
Row search_row() {
  Row row;
  row.name = "search then a longer query";
  row.rule = R"({"path": "/api/library/search"})";
  row.prepare = [](LateResults& t) { t.send(app::Msg(app::ShellMsg::OpenSearch{})); };
  row.older = [](LateResults& t) { t.send(app::Msg(app::SearchMsg(app::search_msg::Query{"th"}))); };
  row.newer = [](LateResults& t) { t.send(app::Msg(app::SearchMsg(app::search_msg::Query{"the"}))); };
  row.newer_applied = [](const App& a) {
    return a.search_page.search_results.value() != nullptr && a.jobs->waiting() == 0;
  };
  return row;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Pages, LateResults,
                         ::testing::Values(discover_row(), episodes_row(), album_row(), artist_row(), person_row(),
                                           search_row()),
                         row_name);

}  // namespace late
