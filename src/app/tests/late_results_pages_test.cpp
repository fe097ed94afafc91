// A late answer changes nothing (late_results.hpp): the rows of the pages
// that show one record at a time (a discover pick, a show's episodes, an
// album, an artist's albums, a person) and of the library search. Where a
// page checks which item a reply is for, the older and the newer request ask
// for the same item, and what the server holds changes between them.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "api/session/calls.hpp"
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

// A release of the stand-in's music catalogue that no album of its library is.
constexpr const char* other_release = "00000000-0000-4000-8000-000000000001";

// The album matched anew on the server, as another client's fix does; the title it has since.
std::string match_album_anew(LateResults& t, api::RecordId album_id) {
  auto matched = api::fix_album_match(t.server_auth(), album_id, other_release);
  if (!matched) {
    ADD_FAILURE() << "the album could not be matched anew: " << matched.error().text();
    return {};
  }
  return matched->album.title;
}

// An album asked for, matched anew on the server, left and asked for
// again: the first reply, which still has the album's old title, comes last.
Row album_row() {
  Row row;
  row.name = "album then the same album matched anew";
  row.rule = R"({"path_regex": "^/api/albums/-?[0-9]+$"})";
  row.prepare = music_albums;
  const auto title = std::make_shared<std::string>();
  row.older = [](LateResults& t) { t.send(app::Msg(app::MusicMsg(app::music_msg::OpenAlbum{0}))); };
  row.newer = [title](LateResults& t) {
    *title = match_album_anew(t, t.app().library.albums.value()->front().id);
    escape(t);
    t.send(app::Msg(app::MusicMsg(app::music_msg::OpenAlbum{0})));
  };
  row.newer_applied = [title](const App& a) {
    const auto& open = a.music_page.album_page;
    return open && open->album_id == a.library.albums.value()->front().id && open->detail.value() != nullptr &&
           open->detail.value()->album.title == *title;
  };
  return row;
}

// An artist's albums asked for, one of them matched anew on the server, the
// artist left and opened again: the first reply, with the album's old title,
// comes last.
Row artist_row() {
  Row row;
  row.name = "artist then the same artist after an album matched anew";
  row.rule = R"({"path": "/api/albums", "query_regex": "artist="})";
  row.prepare = [](LateResults& t) {
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::music}));
    t.send(app::Msg(app::MusicMsg(app::music_msg::Tab{1})));
    ASSERT_TRUE(t.frames_until([](const App& a) {
      const auto* artists = a.library.artists.value();
      return artists != nullptr && !artists->empty();
    }));
  };
  const auto open_first = [](LateResults& t) {
    const auto& artist = t.app().library.artists.value()->front();
    t.send(app::Msg(app::MusicMsg(app::music_msg::OpenArtist{artist.id, artist.name})));
  };
  const auto title = std::make_shared<std::string>();
  row.older = open_first;
  row.newer = [open_first, title](LateResults& t) {
    auto albums = api::fetch_artist_albums(t.server_auth(), t.app().library.artists.value()->front().id);
    ASSERT_TRUE(albums && !albums->empty()) << "the artist has no album";
    *title = match_album_anew(t, albums->front().id);
    escape(t);
    open_first(t);
  };
  row.newer_applied = [title](const App& a) {
    const auto& page = a.music_page.artist_page;
    if (!page || page->artist_id != a.library.artists.value()->front().id || page->albums.value() == nullptr)
      return false;
    const auto& albums = *page->albums.value();
    return std::any_of(albums.begin(), albums.end(), [&](const auto& album) { return album.title == *title; });
  };
  return row;
}

// A person's titles asked for, the person closed and opened again, and the
// selection moved down the titles: the first reply, the same titles, comes
// last and must not move the selection back.
Row person_row() {
  Row row;
  row.name = "person then the same person again";
  row.rule = R"({"path": "/api/cast"})";
  // An actor of two films of the library.
  static constexpr const char* actor = "Tomas Okafor";
  row.prepare = [](LateResults& t) {
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.library.movies.value() != nullptr; }));
    const auto& movies = *t.app().library.movies.value();
    const auto at =
        std::find_if(movies.begin(), movies.end(), [](const auto& m) { return m.title == "Harbor Lights"; });
    ASSERT_NE(at, movies.end());
    t.send(app::Msg(app::MoviesMsg(app::movies_msg::Open{static_cast<app::Index>(at - movies.begin())})));
    ASSERT_TRUE(t.frames_until([](const App& a) {
      const auto* cast = a.library.cast("movie", a.movies_page.movie_detail->movie.id).value();
      return cast != nullptr &&
             std::any_of(cast->begin(), cast->end(), [](const auto& c) { return c.person_name == actor; });
    })) << actor << " is not in the film's cast";
  };
  row.older = [](LateResults& t) { t.send(app::Msg(app::PersonMsg(app::person_msg::Open{actor}))); };
  row.newer = [](LateResults& t) {
    t.send(app::Msg(app::PersonMsg(app::person_msg::Close{})));
    t.send(app::Msg(app::PersonMsg(app::person_msg::Open{actor})));
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.person_page && a.person_page->result.value() != nullptr; }));
    ASSERT_GE(t.app().person_page->result.value()->titles.size(), 2u);
    t.send(app::Msg(app::PersonMsg(app::person_msg::Move{1})));
  };
  row.newer_applied = [](const App& a) {
    return a.person_page && a.person_page->name == actor && a.person_page->result.value() != nullptr &&
           a.person_page->selection == 1;
  };
  row.after = [](LateResults& t) {
    ASSERT_TRUE(t.app().person_page);
    EXPECT_EQ(t.app().person_page->selection, 1u) << "the first reply moved the selection back";
  };
  return row;
}

// The library searched, a film of its hits deleted on the server (by
// another client), and the same query searched again. The page cancels the
// first search as it asks the second, so the first reply is the one that
// came in that very frame: it still has the film.
Row search_row() {
  Row row;
  row.name = "search then the same search after a film was deleted";
  row.rule = R"({"path": "/api/library/search"})";
  row.newer_rule = row.rule;
  row.older_caught = true;
  row.prepare = [](LateResults& t) { t.send(app::Msg(app::ShellMsg::OpenSearch{})); };
  row.older = [](LateResults& t) { t.send(app::Msg(app::SearchMsg(app::search_msg::Query{"away"}))); };
  row.newer = [](LateResults& t) {
    const api::RecordId film = movie_id(t.app(), "Up & Away");
    ASSERT_NE(film, 0);
    ASSERT_TRUE(api::delete_media(t.server_auth(), "movie", film));
    t.send(app::Msg(app::SearchMsg(app::search_msg::Query{"awa"})));
    t.send(app::Msg(app::SearchMsg(app::search_msg::Query{"away"})));
  };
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
