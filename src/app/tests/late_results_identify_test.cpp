// A late answer changes nothing (late_results.hpp): the rows of the identify
// dialog (a closed dialog's search, a closed dialog's fix) and of the lists
// a deleted film leaves; and the steps through the dialog both tables take.
#include <algorithm>
#include <string>
#include <string_view>

#include "app/pages/admin/page.hpp"
#include "app/pages/identify/page.hpp"
#include "app/pages/movies/page.hpp"
#include "app/pages/music/page.hpp"
#include "late_results.hpp"

namespace late {

void open_movie(Harness& t, std::string_view title) {
  t.send(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
  ASSERT_TRUE(t.frames_until([](const app::App& a) { return a.library.movies.value() != nullptr; }));
  const auto& list = *t.app().library.movies.value();
  const auto at = std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.title == title; });
  ASSERT_NE(at, list.end()) << title;
  t.send(app::Msg(app::MoviesMsg(app::movies_msg::Open{static_cast<app::Index>(at - list.begin())})));
  ASSERT_TRUE(t.frames_until([](const app::App& a) { return a.movies_page.movie_detail.has_value(); }));
}

bool dialog_loaded(const app::App& a, app::IdentifyKind kind, std::string_view query) {
  return a.identify && a.identify->kind == kind && a.identify->query == query && !a.identify->query_armed &&
         a.identify->candidates.value() != nullptr;
}

void confirm_a_film(Harness& t) {
  const auto& list = *t.app().identify->candidates.value();
  const auto film = std::find_if(list.begin(), list.end(), [](const auto& c) {
    return std::get<api::TmdbSearchResult>(c).media_type != "tv";
  });
  ASSERT_NE(film, list.end()) << "no film among the candidates";
  t.send(app::Msg(app::identify_msg::ConfirmAt{static_cast<app::Index>(film - list.begin())}));
  ASSERT_TRUE(t.app().identify && t.app().identify->busy);
}

namespace identify_rows {

using app::App;
namespace im = app::identify_msg;

// A movie dialog's search, its dialog closed and the page of a title of
// another kind opened, whose dialog then searches for the same text. That
// dialog's opening cancels the first search, so the first reply is one that
// came in that very frame: the film results never fill the other dialog
// while its own search waits.
Row closed_search_row() {
  Row row;
  row.name = "a closed movie dialog's search then a show dialog's";
  row.rule = R"({"path": "/api/tmdb/search"})";
  row.newer_rule = R"({"path": "/api/tmdb/search", "query_regex": "Harbor"})";
  row.older_caught = true;
  row.prepare = [](LateResults& t) { open_movie(t, "Harbor Lights"); };
  row.older = [](LateResults& t) {
    t.send(app::Msg(im::FixMovie{}));
    t.send(app::Msg(im::Close{}));
    escape(t);
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::shows}));
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.library.shows.value() != nullptr; }));
    t.send(app::Msg(app::ShowsMsg(app::shows_msg::Open{0})));
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.shows_page.show_page.has_value(); }));
  };
  row.newer = [](LateResults& t) {
    t.send(app::Msg(im::FixShow{}));
    ASSERT_TRUE(t.app().identify) << "no show dialog";
    t.send(app::Msg(im::Query{"Harbor Lights"}));
  };
  row.newer_applied = [](const App& a) { return dialog_loaded(a, app::IdentifyKind::show, "Harbor Lights"); };
  row.after = [](LateResults& t) {
    for (const auto& c : *t.app().identify->candidates.value())
      EXPECT_EQ(std::get<api::TmdbSearchResult>(c).media_type, "tv") << "a film in the show's dialog";
  };
  return row;
}

// The same with an album's dialog, whose search is of another database.
Row closed_search_album_row() {
  Row row = closed_search_row();
  row.name = "a closed movie dialog's search then an album dialog's";
  row.newer_rule = R"({"path": "/api/musicbrainz/search", "query_regex": "Harbor"})";
  row.older = [](LateResults& t) {
    t.send(app::Msg(im::FixMovie{}));
    t.send(app::Msg(im::Close{}));
    escape(t);
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::music}));
    ASSERT_TRUE(t.frames_until([](const App& a) {
      const auto* albums = a.library.albums.value();
      return albums != nullptr && !albums->empty();
    }));
    t.send(app::Msg(app::MusicMsg(app::music_msg::OpenAlbumById{t.app().library.albums.value()->front().id})));
    ASSERT_TRUE(t.frames_until([](const App& a) {
      return a.music_page.album_page && a.music_page.album_page->detail.value() != nullptr;
    }));
  };
  row.newer = [](LateResults& t) {
    t.send(app::Msg(im::FixAlbum{}));
    ASSERT_TRUE(t.app().identify) << "no album dialog";
    t.send(app::Msg(im::Query{"Harbor Lights"}));
  };
  row.newer_applied = [](const App& a) { return dialog_loaded(a, app::IdentifyKind::album, "Harbor Lights"); };
  row.after = [](LateResults& t) {
    for (const auto& c : *t.app().identify->candidates.value())
      EXPECT_TRUE(std::holds_alternative<api::MbSearchResult>(c)) << "a film in the album's dialog";
  };
  return row;
}

// A movie's fix, its dialog closed, then another movie's dialog busy with a
// fix of its own: the first fix's failure leaves that dialog busy.
Row closed_fix_row() {
  Row row;
  row.name = "a closed dialog's fix then another title's";
  row.rule = R"({"path_regex": "/fix-match$", "status": 500, "body": "matcher down"})";
  row.newer_rule = R"({"path_regex": "/fix-match$"})";
  row.prepare = [](LateResults& t) {
    open_movie(t, "Harbor Lights");
    t.send(app::Msg(im::FixMovie{}));
    ASSERT_TRUE(t.frames_until([](const App& a) { return dialog_loaded(a, app::IdentifyKind::movie, "Harbor Lights"); }));
  };
  row.older = confirm_a_film;
  row.newer = [](LateResults& t) {
    t.send(app::Msg(im::Close{}));
    escape(t);
    open_movie(t, "Amélie Street");
    t.send(app::Msg(im::FixMovie{}));
    ASSERT_TRUE(t.frames_until([](const App& a) { return dialog_loaded(a, app::IdentifyKind::movie, "Amélie Street"); }));
    confirm_a_film(t);
  };
  // Its own fix closes it.
  row.newer_applied = [](const App& a) { return !a.identify; };
  return row;
}

// The movies asked for (a finished upload's reload), then a film deleted on
// the administration page: the list asked before the delete does not bring
// the film back.
Row deleted_film_row() {
  Row row;
  row.name = "movies then a film deleted";
  row.rule = R"({"path": "/api/movies"})";
  row.prepare = [](LateResults& t) {
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::admin}));
    t.send(app::Msg(app::AdminMsg(app::admin_msg::SelectSection{app::AdminSection::media})));
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.admin_page.admin_media.value() != nullptr; }));
  };
  row.older = [](LateResults& t) {
    t.app().library_reload_armed = true;
    t.app().library_reload_at = t.app().now;
  };
  row.newer = [](LateResults& t) {
    const auto& movies = t.app().admin_page.admin_media.value()->movies;
    const auto at = std::find_if(movies.begin(), movies.end(), [](const auto& m) { return m.title == "Up & Away"; });
    ASSERT_NE(at, movies.end());
    t.send(app::Msg(app::AdminMsg(app::admin_msg::DeleteMedia{static_cast<app::Index>(at - movies.begin())})));
  };
  row.newer_applied = [](const App& a) {
    const auto* media = a.admin_page.admin_media.value();
    return media != nullptr &&
           std::none_of(media->movies.begin(), media->movies.end(), [](const auto& m) { return m.title == "Up & Away"; });
  };
  row.after = [](LateResults& t) {
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.library.movies.value() != nullptr; }));
    EXPECT_EQ(movie_id(t.app(), "Up & Away"), 0) << "the deleted film came back";
  };
  return row;
}

}  // namespace identify_rows

INSTANTIATE_TEST_SUITE_P(Identify, LateResults,
                         ::testing::Values(identify_rows::closed_search_row(), identify_rows::closed_search_album_row(),
                                           identify_rows::closed_fix_row(),
                                           identify_rows::deleted_film_row()),
                         row_name);

}  // namespace late
