// The identify dialog on the App: who may open it, its debounced searches,
// which results apply, confirming a candidate or moving a movie under a show,
// and what the server's answers change; then the whole dialog against the
// stand-in server, read from the frames the runtime draws.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/records.hpp"
#include "app/app.hpp"
#include "app/runtime.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "gfx/cells.hpp"
#include "gfx/tui/grid.hpp"
#include "ui/layout/text.hpp"
#include "app/pages/identify/page.hpp"

namespace identify_test {

namespace {

// The instant `seconds` after the clock's origin.
base::Instant at(double seconds) { return base::Instant::from_seconds(seconds); }

using app::App;
using app::AppEvent;
namespace im = app::identify_msg;

// Texts come back in the order the toasts are held. Tests compare the result with a whole vector,
// so an unexpected extra toast fails them just as a missing one does.
std::vector<std::string> toasts(const App& a) {
  std::vector<std::string> out;
  for (const auto& t : a.toasts.toasts) out.push_back(t.text);
  return out;
}

// The folder name is copied from m.title because the parameter has been moved from by then. The
// default year shows up in expected toasts: movie(1, "Renamed") is announced as "matched Renamed
// (2000)".
api::MovieEntry movie(api::RecordId rid, std::string title, std::uint16_t year = 2000) {
  api::MovieEntry m;
  m.id = rid;
  m.title = std::move(title);
  m.year = year;
  m.folder_name = m.title;
  return m;
}

// The poster path is derived from the id, so id 42 gives "/p42.jpg" and two results never share a
// poster unless they share an id. Pass std::nullopt as the type for a result that does not say
// whether it is a film or a show.
api::TmdbSearchResult tmdb(std::uint32_t tmdb_id, std::string title, std::optional<std::string> type) {
  api::TmdbSearchResult r;
  r.tmdb_id = tmdb_id;
  r.title = std::move(title);
  r.media_type = std::move(type);
  r.poster_path = "/p" + std::to_string(tmdb_id) + ".jpg";
  return r;
}

// An administrator with a movie's title page open.
App on_movie(std::string title = "Harbor Lights") {
  App a = App::default_();
  a.is_admin = app::IsAdmin::yes;
  // Tests count on these positions and ids: "Other" has id 1 at index 0, and the movie whose page
  // is open has id 7 at index 1. The list and the page hold separate copies, so a change has to
  // reach both.
  a.library.movies.set(std::vector{movie(1, "Other"), movie(7, title)});
  a.movies_page.movie_detail = app::MovieDetail{movie(7, title)};
  return a;
}

// The dialog open with these candidates loaded, signed in to a server that is not there.
App with_candidates(std::vector<api::TmdbSearchResult> found, app::IdentifyKind kind = app::IdentifyKind::movie) {
  // The results go in through handle_event, as a search's answer would. They apply because the
  // query equals the default title of on_movie and the opening is read from the dialog itself.
  App a = on_movie();
  a.begin_session(app::Session::for_account(*a.jobs, api::Account{"admin", "http://127.0.0.1:9", "token"}));
  a.update(app::Msg(im::FixMovie{}));
  // The kind is changed before opening() is read below. The kind is part of the opening, so with
  // the two steps swapped the results would name another dialog and be dropped.
  a.identify->kind = kind;
  a.handle_event(AppEvent::TmdbResults{std::move(found), "Harbor Lights", a.identify->opening()});
  return a;
}

// Two rules meet here: the rights decide whether the dialog opens at all, and the length of the
// title decides whether opening it starts a search. An unknown right counts as no right.
TEST(IdentifyOpen, OnlyAdministratorsAndShortTitlesGiveAnEmptyList) {
  struct Case {
    const char* what;
    app::IsAdmin admin;
    std::string title;
    bool open;
    bool loading;  // else loaded and empty
  };
  // The length is counted in characters after the blanks are trimmed. "  é  " is six bytes of
  // UTF-8 but one letter, so it searches nothing, while "Up" with two characters does.
  const Case cases[] = {
      {"an administrator's search starts", app::IsAdmin::yes, "Harbor Lights", true, true},
      {"not an administrator", app::IsAdmin::no, "Harbor Lights", false, false},
      {"no answer about the rights yet", app::IsAdmin::unknown, "Harbor Lights", false, false},
      {"one letter searches nothing and does not spin", app::IsAdmin::yes, "X", true, false},
      {"one letter in blanks", app::IsAdmin::yes, "  é  ", true, false},
      {"two characters search", app::IsAdmin::yes, "Up", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App a = on_movie(c.title);
    // This replaces the administrator's right that on_movie grants; it has to come before the
    // message, which is where the right is looked at.
    a.is_admin = c.admin;
    a.update(app::Msg(im::FixMovie{}));
    ASSERT_EQ(a.identify.has_value(), c.open);
    // The checks below read through the optional, which is empty when the dialog was refused.
    if (!c.open) continue;
    EXPECT_EQ(a.identify->title, c.title);
    EXPECT_EQ(a.identify->query, c.title);
    EXPECT_EQ(a.identify->item_id, 7);
    EXPECT_EQ(a.identify->candidates.loading(), c.loading);
    // A title too short to search must leave a loaded, empty list. Left unrequested or loading,
    // the dialog would have nothing to end its spinner, since no answer is on its way.
    if (!c.loading) {
      EXPECT_TRUE(a.identify->candidates.value() && a.identify->candidates.value()->empty());
    }
  }
  // Without the page it belongs to, nothing opens.
  App a = App::default_();
  // The right is granted here, so the missing movie, show and album pages are the sole reason the
  // three messages open nothing.
  a.is_admin = app::IsAdmin::yes;
  for (auto m : {app::IdentifyMsg(im::FixMovie{}), app::IdentifyMsg(im::FixShow{}), app::IdentifyMsg(im::FixAlbum{})})
    a.update(app::Msg(std::move(m)));
  EXPECT_FALSE(a.identify);
  // An album only once its detail is loaded.
  a.music_page.album_page = app::AlbumPage{4, {}, 0};
  // The album page exists but its detail is still loading, so the dialog has no title to start
  // from and stays closed.
  a.music_page.album_page->detail.set_loading();
  a.update(app::Msg(im::FixAlbum{}));
  EXPECT_FALSE(a.identify);
  api::AlbumDetail d;
  d.album.id = 4;
  d.album.title = "Tones";
  a.music_page.album_page->detail.set(d);
  a.update(app::Msg(im::FixAlbum{}));
  ASSERT_TRUE(a.identify);
  EXPECT_EQ(a.identify->kind, app::IdentifyKind::album);
  // The id is that of the album, 4, where the movie cases above had the movie's id, 7.
  EXPECT_EQ(a.identify->item_id, 4);
}

// The clock is set by hand through a.now and tick, so the debounce is checked to a hundredth of a
// second without waiting for real time.
TEST(IdentifyQuery, KeepsTheFirst120CharactersAndSearchesAfterTheDebounce) {
  App a = on_movie();
  a.update(app::Msg(im::FixMovie{}));
  // A selection other than 0 is planted so that the reset to the first row after an edit can be
  // seen.
  a.identify->selection = 3;
  std::string long_text;
  // The text alternates one-byte and two-byte letters: 200 characters in 300 bytes. A limit
  // counted in bytes would stop after 120 bytes, which is 80 characters, and the check below would
  // tell the two apart.
  for (int i = 0; i < 200; ++i) long_text += i % 2 ? "é" : "a";
  // An edit takes its time from a.now. Both edits that follow happen at 10 s, so the search falls
  // due at 10.3 s.
  a.now = at(10);
  a.update(app::Msg(im::Query{long_text}));
  EXPECT_EQ(a.identify->query, long_text.substr(0, 60 * 3)) << "60 × 'aé' is 120 characters";
  EXPECT_EQ(a.identify->selection, 0u);
  EXPECT_TRUE(a.identify->query_armed);

  // Fires 0.3 s after the last edit; a short query gives an empty list without a search.
  a.update(app::Msg(im::Query{" Q "}));
  // One hundredth of a second before the due time nothing may happen yet; the tick at 10.3 itself
  // already fires.
  a.tick(at(10.29));
  EXPECT_TRUE(a.identify->query_armed);
  a.tick(at(10.3));
  EXPECT_FALSE(a.identify->query_armed);
  // " Q " trims to one letter, so firing ends in a loaded, empty list at once. No session was
  // begun in this test, and none is needed for that path.
  ASSERT_NE(a.identify->candidates.value(), nullptr);
  EXPECT_TRUE(a.identify->candidates.value()->empty());

  // Not while a fix is being applied.
  a.now = at(20);
  a.update(app::Msg(im::Query{"harbor"}));
  a.identify->busy = true;
  // Five seconds after the edit the search is long overdue, yet it stays armed. It is put off
  // while the dialog is busy, not thrown away.
  a.tick(at(25));
  EXPECT_TRUE(a.identify->query_armed);

  // A closed dialog drops the text.
  a.update(app::Msg(im::Close{}));
  a.update(app::Msg(im::Query{"x"}));
  EXPECT_FALSE(a.identify);
}

TEST(IdentifyResults, ApplyOnlyToTheDialogsQuery) {
  struct Case {
    const char* what;
    std::string query;
    bool applied;
  };
  // The query is compared after trimming blanks at both ends, and otherwise exactly: neither a
  // prefix nor a different case is taken for the same query.
  const Case cases[] = {
      {"the same query", "Harbor Lights", true},
      {"surrounding blanks differ", "  Harbor Lights\t", true},
      {"an older, shorter query", "Harbor", false},
      {"case differs", "harbor lights", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App a = on_movie();
    a.update(app::Msg(im::FixMovie{}));
    // The planted selection shows that applying results goes back to the first row, as the old
    // index means nothing in a new list.
    a.identify->selection = 2;
    // The opening is the dialog's own in each case, so the query alone decides whether the answer
    // is taken.
    a.handle_event(
        AppEvent::TmdbResults{std::vector{tmdb(1, "A", "movie"), tmdb(2, "B", "tv")}, c.query, a.identify->opening()});
    const auto* list = a.identify->candidates.value();
    // A dropped answer leaves no value behind: the list is still waiting for the search that
    // belongs to its present query.
    EXPECT_EQ(list != nullptr, c.applied);
    if (c.applied) {
      EXPECT_EQ(list->size(), 2u);
      EXPECT_EQ(a.identify->selection, 0u);
    }
  }
  // A failure shows its text; a result for a closed dialog is dropped.
  App a = on_movie();
  a.update(app::Msg(im::FixMovie{}));
  // The failure arrives as a MusicBrainz answer while a movie's dialog is open and is still shown.
  // A failure is matched by its opening and query, whichever search it came from.
  a.handle_event(AppEvent::MusicBrainzResults{base::fail("HTTP 502: bad gateway"), "Harbor Lights", a.identify->opening()});
  ASSERT_NE(a.identify->candidates.error(), nullptr);
  EXPECT_EQ(*a.identify->candidates.error(), "HTTP 502: bad gateway");
  // The opening has to be copied before the close, because afterwards there is no dialog to ask.
  const app::IdentifyOpening closed = a.identify->opening();
  a.update(app::Msg(im::Close{}));
  a.handle_event(AppEvent::TmdbResults{std::vector{tmdb(1, "A", "movie")}, "Harbor Lights", closed});
  EXPECT_FALSE(a.identify);
}

// A search's answer names the opening of the dialog that asked: another
// opening of the same title, another kind or another item takes none of it,
// whatever its query.
TEST(IdentifyResults, ApplyOnlyToTheOpeningThatAsked) {
  // Each case turns the open dialog's opening into the one the answer will name. The lambdas
  // capture nothing, which is what lets them be stored as plain function pointers.
  struct Case {
    const char* what;
    app::IdentifyOpening (*asked)(app::IdentifyOpening open);
    bool applied;
  };
  // An opening is told apart by its number, its kind and its item. Each refused case changes
  // exactly one of the three, so dropping any one of them from the comparison fails a case.
  const Case cases[] = {
      {"this opening", [](app::IdentifyOpening o) { return o; }, true},
      {"the opening closed before this one",
       [](app::IdentifyOpening o) {
         // Openings are numbered in turn, so one less is the dialog opened and closed just before
         // this one, with the same title, kind and item.
         --o.number;
         return o;
       },
       false},
      {"a show's dialog of the same title",
       [](app::IdentifyOpening o) {
         o.kind = app::IdentifyKind::show;
         return o;
       },
       false},
      {"another movie's",
       [](app::IdentifyOpening o) {
         ++o.item_id;
         return o;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App a = on_movie();
    // Opening, closing and opening again makes the previous number belong to a real earlier dialog
    // of the same movie.
    a.update(app::Msg(im::FixMovie{}));
    a.update(app::Msg(im::Close{}));
    a.update(app::Msg(im::FixMovie{}));
    const app::IdentifyOpening asked = c.asked(a.identify->opening());
    a.handle_event(AppEvent::TmdbResults{std::vector{tmdb(1, "A", "movie")}, "Harbor Lights", asked});
    EXPECT_EQ(a.identify->candidates.value() != nullptr, c.applied);
    // The same opening then delivers a failure. Where it applies, it replaces the results just
    // loaded; where it does not, the list has neither a value nor an error.
    a.handle_event(AppEvent::MusicBrainzResults{base::fail("HTTP 502"), "Harbor Lights", asked});
    EXPECT_EQ(a.identify->candidates.error() != nullptr, c.applied);
  }
}

TEST(IdentifyResults, MovesStayInTheList) {
  App a = with_candidates({tmdb(1, "A", "movie"), tmdb(2, "B", "movie"), tmdb(3, "C", "movie")});
  // The steps add up in one dialog with three candidates. From 0, -1 stays at 0; +1 gives 1; +5
  // would give 6 and stops at the last index, 2; -10 would give -8 and stops at 0.
  const std::pair<app::Delta, app::Index> steps[] = {{-1, 0}, {1, 1}, {5, 2}, {-10, 0}};
  for (const auto& [delta, want] : steps) {
    a.update(app::Msg(im::Move{delta}));
    EXPECT_EQ(a.identify->selection, want) << delta;
  }
}

// A confirmation has three outcomes: a request is sent and the dialog turns busy, the episode step
// opens with nothing sent yet, or nothing happens.
TEST(IdentifyConfirm, WhatAConfirmationDoes) {
  struct Case {
    const char* what;
    app::IdentifyKind kind;
    std::optional<std::string> media_type;
    app::Index index;
    bool busy;
    bool episode_step;
  };
  // The dialog's kind and the candidate's type decide together. "tv" opens the episode step in a
  // movie's dialog but is an ordinary match in a show's, and a missing type counts as a film.
  // Index 1 in a list of one is ignored.
  const Case cases[] = {
      {"a movie matched to a film", app::IdentifyKind::movie, "movie", 0, true, false},
      {"a movie matched to a result without a type", app::IdentifyKind::movie, std::nullopt, 0, true, false},
      {"a movie matched to a TV show becomes an episode", app::IdentifyKind::movie, "tv", 0, false, true},
      {"a show matched to a show", app::IdentifyKind::show, "tv", 0, true, false},
      {"an album cannot take a film-database result", app::IdentifyKind::album, "movie", 0, false, false},
      {"an index past the list", app::IdentifyKind::movie, "movie", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App a = with_candidates({tmdb(42, "Night Shift", c.media_type)}, c.kind);
    a.update(app::Msg(im::ConfirmAt{c.index}));
    EXPECT_EQ(a.identify->busy, c.busy);
    ASSERT_EQ(a.identify->episode_step.has_value(), c.episode_step);
    // The step takes over the candidate's title and its id, 42. Season and episode start at "1"
    // and are kept as text, since they are edited as text and checked on reassigning.
    if (c.episode_step) {
      EXPECT_EQ(a.identify->episode_step->text, "Night Shift");
      EXPECT_EQ(a.identify->episode_step->number, 42u);
      EXPECT_EQ(a.identify->episode_step->season, "1");
      EXPECT_EQ(a.identify->episode_step->episode, "1");
    }
  }
  // Confirming twice finds the dialog busy: the second does nothing.
  App a = with_candidates({tmdb(1, "A", "movie"), tmdb(2, "B", "movie")});
  a.update(app::Msg(im::ConfirmSelected{}));
  ASSERT_TRUE(a.identify->busy);
  // The selection moves to the other candidate, so a second confirmation would be about B while
  // the request for A is still out.
  a.identify->selection = 1;
  a.update(app::Msg(im::ConfirmSelected{}));
  EXPECT_TRUE(a.identify->busy);
  EXPECT_FALSE(a.identify->episode_step);
}

// One dialog goes through all the cases in turn, so whatever a case leaves behind has to be
// cleared before the next.
TEST(IdentifyConfirm, TheEpisodeStepValidatesAndGoesBack) {
  App a = with_candidates({tmdb(42, "Night Shift", "tv")});
  a.update(app::Msg(im::ConfirmSelected{}));
  ASSERT_TRUE(a.identify->episode_step);
  // Candidates cannot be confirmed from the step.
  a.update(app::Msg(im::ConfirmAt{0}));
  // A confirmation acting on the hidden list would send a match while the person is filling in the
  // episode.
  EXPECT_FALSE(a.identify->busy);

  struct Case {
    const char* season;
    const char* episode;
    bool valid;
  };
  // The values sit on and just outside the limits: season 0 and 101 fail and 100 passes, episode
  // 10001 fails and 10000 passes. An empty text fails, while a plus sign and surrounding blanks
  // are accepted, so "+3" and " 7 " read as 3 and 7.
  const Case cases[] = {{"0", "1", false},  {"101", "1", false}, {"1", "10001", false}, {"-1", "1", false},
                        {"1", "", false},   {"+3", " 7 ", true}, {"100", "10000", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.season) + "/" + c.episode);
    a.toasts = {};
    // A valid case leaves the dialog busy, and a busy dialog ignores the next reassignment, so the
    // flag is cleared by hand for every round.
    a.identify->busy = false;
    a.update(app::Msg(im::SeasonText{c.season}));
    a.update(app::Msg(im::EpisodeText{c.episode}));
    a.update(app::Msg(im::Reassign{}));
    // Busy doubles as the sign that the request was sent: bad input raises the toast and leaves
    // the form free, good input turns it busy without a toast.
    EXPECT_EQ(a.identify->busy, c.valid);
    if (!c.valid)
      EXPECT_EQ(toasts(a), std::vector<std::string>{"season (1-100) and episode (1-10000) are required"});
    else
      EXPECT_TRUE(toasts(a).empty());
  }
  // A second reassignment while busy shows nothing.
  a.toasts = {};
  // Season "0" would raise the toast if it were looked at. None appears, so the busy check comes
  // before the validation. The last case of the table left the dialog busy.
  a.update(app::Msg(im::SeasonText{"0"}));
  a.update(app::Msg(im::Reassign{}));
  EXPECT_TRUE(toasts(a).empty());

  a.identify->busy = false;
  a.update(app::Msg(im::Back{}));
  EXPECT_FALSE(a.identify->episode_step);
  a.update(app::Msg(im::SeasonText{"4"}));
  EXPECT_FALSE(a.identify->episode_step) << "texts outside the step are dropped";
}

TEST(IdentifyAnswers, AMatchedMovieShowAndAlbumReplaceTheirEntries) {
  // Movie.
  App a = on_movie();
  (void)a.library.ask_cast("movie", 7);  // as the detail opened
  a.update(app::Msg(im::FixMovie{}));
  // Busy is set by hand to stand where a sent request would have put the dialog; the answer is
  // then fed in directly, without a server.
  a.identify->busy = true;
  // The answer names the opening of the dialog on screen, which is why it closes it.
  a.handle_event(AppEvent::FixMatchDone{app::FixMatchRecord(movie(7, "The Silent Harbor", 1995)), a.identify->opening()});
  EXPECT_FALSE(a.identify);
  EXPECT_EQ(toasts(a), std::vector<std::string>{"matched The Silent Harbor (1995)"});
  // The entry with the same id, 7, is replaced in place at index 1. Its neighbour and the order of
  // the list stay as they were.
  EXPECT_EQ(a.library.movies.value()->at(1).title, "The Silent Harbor");
  EXPECT_EQ(a.library.movies.value()->at(0).title, "Other");
  EXPECT_EQ(a.movies_page.movie_detail->movie.title, "The Silent Harbor");
  // The new match may have another cast, so the one asked for earlier is no longer good and is
  // loading again.
  EXPECT_TRUE(a.library.cast("movie", 7).loading());

  // Show: the page's credits and episodes load again.
  api::ShowEntry show;
  show.id = 5;
  show.title = "Night Shift";
  App b = App::default_();
  b.is_admin = app::IsAdmin::yes;
  b.library.shows.set(std::vector{show});
  b.shows_page.show_page = app::ShowPage{show, 5, {}, 0, 0};
  // The episodes are set as loaded first, so finding them loading after the answer proves that the
  // match itself threw them out.
  b.shows_page.show_page->episodes.set(std::vector<api::EpisodeEntry>{});
  (void)b.library.ask_cast("tv", 5);  // as the show opened
  show.title = "The Midnight Summer";
  // There is no dialog here and the opening is a default one. What an answer changes in lists and
  // pages does not depend on a dialog being open.
  b.handle_event(AppEvent::FixMatchDone{app::FixMatchRecord(show), {}});
  // A show is announced by its title alone, without the year a movie's toast carries.
  EXPECT_EQ(toasts(b), std::vector<std::string>{"matched The Midnight Summer"});
  EXPECT_EQ(b.library.shows.value()->front().title, "The Midnight Summer");
  EXPECT_EQ(b.shows_page.show_page->show.title, "The Midnight Summer");
  EXPECT_TRUE(b.shows_page.show_page->episodes.loading());
  EXPECT_TRUE(b.library.cast("tv", 5).loading());

  // Album: the list, the artist page and the open album.
  api::AlbumEntry old;
  old.id = 2;
  old.title = "Tones";
  old.artist = "Signal Choir";
  App c = App::default_();
  c.library.albums.set(std::vector{old});
  c.music_page.artist_page = app::ArtistPage{1, "Signal Choir", {}};
  // The artist page has its own copy of the album, apart from the library's list, so the new title
  // has to be written to three places.
  c.music_page.artist_page->albums.set(std::vector{old});
  c.music_page.album_page = app::AlbumPage{2, {}, 0};
  c.music_page.album_page->detail.set(api::AlbumDetail{old, {}});
  // The id stays 2 and the title alone changes; the id is how the copies are found.
  api::AlbumDetail now{old, {}};
  now.album.title = "Distant Garden";
  c.handle_event(AppEvent::FixMatchDone{app::FixMatchRecord(now), {}});
  EXPECT_EQ(toasts(c), std::vector<std::string>{"matched Signal Choir — Distant Garden"});
  EXPECT_EQ(c.library.albums.value()->front().title, "Distant Garden");
  EXPECT_EQ(c.music_page.artist_page->albums.value()->front().title, "Distant Garden");
  EXPECT_EQ(c.music_page.album_page->detail.value()->album.title, "Distant Garden");
}

TEST(IdentifyAnswers, FailuresKeepTheDialogForAnotherTry) {
  // The event is built from an opening passed in later, because the dialog it must name exists
  // only once the case is running.
  struct Case {
    const char* what;
    AppEvent (*event)(app::IdentifyOpening sent_from);
    const char* toast;
  };
  const Case cases[] = {
      {"fix match",
       [](app::IdentifyOpening o) { return AppEvent(AppEvent::FixMatchDone{base::fail("HTTP 404: no movie with TMDB id 5"), o}); },
       "fix match failed: HTTP 404: no movie with TMDB id 5"},
      {"reassign",
       [](app::IdentifyOpening o) {
         return AppEvent(AppEvent::EpisodeReassigned{base::fail("HTTP 409: that episode already exists"), 7, o});
       },
       "reassign failed: HTTP 409: that episode already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App a = on_movie();
    a.update(app::Msg(im::FixMovie{}));
    a.identify->busy = true;
    a.handle_event(c.event(a.identify->opening()));
    ASSERT_TRUE(a.identify);
    // A failure clears the busy flag but keeps the dialog, so the person can pick another
    // candidate or try again. A busy flag left on would block every further confirmation.
    EXPECT_FALSE(a.identify->busy);
    EXPECT_EQ(toasts(a), std::vector<std::string>{c.toast});
    EXPECT_EQ(a.toasts.toasts.back().kind, app::ToastKind::Error);
  }
}

// A fix or a reassignment sent from an opening of the dialog that has closed
// since neither closes nor frees the dialog open now (another title's, or the
// same title's opened again, busy with its own request); its toast and what
// it changes in the lists stay.
TEST(IdentifyAnswers, AnAnswerTouchesOnlyTheOpeningThatSentIt) {
  struct Case {
    const char* what;
    AppEvent (*event)(app::IdentifyOpening sent_from);
    const char* toast;
  };
  // The four answers are success and failure of both requests. All name movie 1, which is not the
  // movie of the open dialog, 7.
  const Case cases[] = {
      {"a fix matched",
       [](app::IdentifyOpening o) { return AppEvent(AppEvent::FixMatchDone{app::FixMatchRecord(movie(1, "Renamed")), o}); },
       "matched Renamed (2000)"},
      {"a fix failed",
       [](app::IdentifyOpening o) { return AppEvent(AppEvent::FixMatchDone{base::fail("HTTP 500"), o}); },
       "fix match failed: HTTP 500"},
      {"a reassignment done",
       [](app::IdentifyOpening o) {
         return AppEvent(AppEvent::EpisodeReassigned{api::ReassignResult{5, "Night Shift", 1, 2, "M"}, 1, o});
       },
       "reassigned as Night Shift S01E02"},
      {"a reassignment failed",
       [](app::IdentifyOpening o) { return AppEvent(AppEvent::EpisodeReassigned{base::fail("HTTP 409"), 1, o}); },
       "reassign failed: HTTP 409"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App a = on_movie();
    a.update(app::Msg(im::FixMovie{}));
    app::IdentifyOpening sent_from = a.identify->opening();
    // Both the item and the number differ from the open dialog's, as they would for a request sent
    // from a dialog opened just before on another title.
    sent_from.item_id = 1;  // the movie "Other", whose dialog was open before
    --sent_from.number;
    // The open dialog is given a request of its own. Freed by a foreign answer, it would accept a
    // second confirmation while the first is still out.
    a.identify->busy = true;
    a.handle_event(c.event(sent_from));
    ASSERT_TRUE(a.identify) << "another opening's answer closed the dialog";
    EXPECT_TRUE(a.identify->busy) << "another opening's answer freed the dialog";
    EXPECT_EQ(toasts(a), std::vector<std::string>{c.toast});
  }
  // The lists take the change whichever dialog is open.
  App a = on_movie();
  a.update(app::Msg(im::FixMovie{}));
  a.handle_event(AppEvent::FixMatchDone{app::FixMatchRecord(movie(1, "Renamed")), {}});
  EXPECT_EQ(a.library.movies.value()->at(0).title, "Renamed");
  // Moving movie 1 under a show takes it out of the list of two, and movie 7 remains.
  a.handle_event(AppEvent::EpisodeReassigned{api::ReassignResult{5, "Night Shift", 1, 2, "M"}, 1, {}});
  EXPECT_EQ(a.library.movies.value()->size(), 1u);
}

// A fix, a reassignment or a delete answered while lists were on their way:
// each list the change touches, asked for before it, is dropped when it comes
// (it would bring the old title back), and one still loading is asked for
// again rather than left loading; the other lists' requests still stand.
TEST(IdentifyAnswers, AChangeDropsTheListsAskedBeforeIt) {
  using app::Ask;
  using app::LibraryList;
  api::ShowEntry show;
  show.id = 5;
  show.title = "Night Shift";
  api::AlbumDetail album;
  album.album.id = 2;
  // Each case lists the library lists its event makes out of date; every list not named has to
  // come through untouched.
  struct Case {
    const char* what;
    AppEvent event;
    std::vector<LibraryList> touched;
  };
  // The array is not const because each event is moved out when it is handled. A case can
  // therefore run once.
  Case cases[] = {
      {"a movie matched", AppEvent::FixMatchDone{app::FixMatchRecord(movie(7, "The Silent Harbor")), {}},
       {LibraryList::movies}},
      {"a show matched", AppEvent::FixMatchDone{app::FixMatchRecord(show), {}}, {LibraryList::shows}},
      {"an album matched", AppEvent::FixMatchDone{app::FixMatchRecord(album), {}}, {LibraryList::albums}},
      {"a movie moved under a show",
       AppEvent::EpisodeReassigned{api::ReassignResult{5, "Night Shift", 1, 2, "M"}, 7, {}},
       {LibraryList::movies, LibraryList::shows}},
      {"a title deleted", AppEvent::MediaAdminDone{base::Result<void>{}},
       {LibraryList::continue_watching, LibraryList::movies, LibraryList::shows}},
  };
  // The library and the request book name the same list by different enums, and this table pairs
  // them up.
  const std::pair<LibraryList, Ask> lists[] = {{LibraryList::continue_watching, Ask::continue_watching},
                                               {LibraryList::movies, Ask::movies},
                                               {LibraryList::shows, Ask::shows},
                                               {LibraryList::albums, Ask::albums},
                                               {LibraryList::artists, Ask::artists}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    App a = on_movie();
    // A server that refuses every call: a list asked for again ends failed.
    a.begin_session(app::Session::for_account(*a.jobs, api::Account{"admin", "http://127.0.0.1:9", "token"}));
    // A request is recorded for each list before the change and kept, so that afterwards each one
    // can be asked whether its answer would still be taken.
    std::vector<app::Request> asked;
    for (const auto& [list, kind] : lists) {
      asked.push_back(a.requests->ask(kind));
      (void)a.library.ask(list, app::ListAsk::again, a.now);
      // Every list has to be loading at this point; otherwise the wait at the end would pass
      // without showing that a dropped list is asked for again.
      ASSERT_TRUE(a.library.loading(list));
    }
    a.handle_event(std::move(c.event));
    for (std::size_t i = 0; i < std::size(lists); ++i) {
      const bool touched = std::ranges::find(c.touched, lists[i].first) != c.touched.end();
      // A request answers if it is still the current one for its kind in this session. The change
      // must void it for the touched lists and for no others.
      EXPECT_EQ(a.requests->answers(asked[i], a.session->serial), !touched) << static_cast<int>(lists[i].first);
    }
    base::Instant t{};
    // The wait has a limit in real time, so a list that never stops loading fails the check below
    // instead of hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto still_loading = [&] {
      return std::ranges::any_of(c.touched, [&](LibraryList l) { return a.library.loading(l); });
    };
    while (still_loading() && std::chrono::steady_clock::now() < deadline) {
      // Two clocks run here: the App is given its own time in steps of 0.05 s, while the sleep
      // gives the job threads real time to fail their calls.
      a.tick(t += 0.05f);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(still_loading()) << "a list touched by the change stays loading";
  }
}

TEST(IdentifyAnswers, EpisodeRefreshToasts) {
  struct Case {
    std::uint64_t updated;
    std::vector<std::string> failed;
    const char* toast;
  };
  // The number of failures is the length of the list, and the first entry alone is quoted as the
  // example, which keeps the toast short however many failed.
  const Case cases[] = {
      {2, {}, "episode metadata refreshed (2 updated)"},
      {5, {"S02E01 Up: video file missing", "S02E02: gone"},
       "episode metadata refreshed: 5 updated, 2 failed (e.g. S02E01 Up: video file missing)"},
  };
  for (const Case& c : cases) {
    App a = App::default_();
    a.handle_event(AppEvent::EpisodesRefreshed{api::RefreshEpisodesResult{c.updated, c.failed}, 5});
    EXPECT_EQ(toasts(a), std::vector<std::string>{c.toast});
    // A refresh that partly failed is still reported as a success; a refresh that failed as a
    // whole takes the other path, tested at the end.
    EXPECT_EQ(a.toasts.toasts.back().kind, app::ToastKind::Success);
  }
  // The open show's episodes load again, their thumbnails forgotten.
  App a = App::default_();
  api::EpisodeEntry ep;
  ep.id = 1;
  ep.folder_path = "Night Shift/S01E01";
  a.shows_page.show_page = app::ShowPage{{}, 5, {}, 0, 0};
  a.shows_page.show_page->episodes.set(std::vector{ep});
  // A failed thumbnail is put in the image store. Unless the refresh forgets it, the old failure
  // would keep the picture from being fetched again.
  a.images.insert(api::episode_thumb_path(ep), base::fail("HTTP 404"));
  a.handle_event(AppEvent::EpisodesRefreshed{api::RefreshEpisodesResult{1, {}}, 5});
  EXPECT_TRUE(a.shows_page.show_page->episodes.loading());
  EXPECT_EQ(a.images.get(api::episode_thumb_path(ep)), nullptr);
  a.handle_event(AppEvent::EpisodesRefreshed{base::fail("HTTP 500"), 5});
  // The last toast is looked at because the successful refresh above has already left one.
  EXPECT_EQ(toasts(a).back(), "episode refresh failed: HTTP 500");
}

TEST(IdentifyAnswers, AFailedRefreshAfterAShowMatchStillEndsTheEpisodeSpinner) {
  App a = App::default_();
  // With a session the App can ask again, and since nothing is expected to answer at that address
  // the request soon ends in failure, which is enough to end the spinner.
  a.begin_session(app::Session::for_account(*a.jobs, api::Account{"admin", "http://127.0.0.1:9", "token"}));
  api::ShowEntry show;
  show.id = 5;
  a.shows_page.show_page = app::ShowPage{show, 5, {}, 0, 0};
  a.shows_page.show_page->episodes.set(std::vector<api::EpisodeEntry>{});
  a.handle_event(AppEvent::FixMatchDone{app::FixMatchRecord(show), {}});
  // The match leaves the episodes loading while the metadata refresh runs. Normally the refresh's
  // success loads them again, so its failure must do so too.
  ASSERT_TRUE(a.shows_page.show_page->episodes.loading());
  a.handle_event(AppEvent::EpisodesRefreshed{base::fail("HTTP 500"), 5});
  // The episodes are asked for again, so the list ends loaded or failed rather than loading for ever.
  base::Instant t{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (a.shows_page.show_page->episodes.loading() && std::chrono::steady_clock::now() < deadline) {
    a.tick(t += 0.05f);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(a.shows_page.show_page->episodes.loading());
}

TEST(IdentifyAnswers, AReassignedMovieLeavesTheList) {
  struct Case {
    const char* what;
    std::size_t count;
    app::Index selected;
    api::RecordId moved;
    app::Index selected_after;
    std::size_t count_after;
  };
  // In the second case movies 100, 101 and 102 are listed with index 2 selected. Moving 102 leaves
  // two entries, so the selection comes back to 1. With an empty list it is 0, not one less than
  // zero.
  const Case cases[] = {
      {"the last movie of a list of one", 1, 0, 100, 0, 0},
      {"the selection past the end comes back", 3, 2, 102, 1, 2},
      {"an earlier selection stays", 3, 0, 101, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App a = App::default_();
    std::vector<api::MovieEntry> list;
    for (std::size_t i = 0; i < c.count; ++i) list.push_back(movie(static_cast<api::RecordId>(100 + i), "M"));
    a.library.movies.set(std::move(list));
    a.movies_page.selected_movie = c.selected;
    a.movies_page.movie_detail = app::MovieDetail{movie(c.moved, "M")};
    // The shows are set as loaded, so the check for not_requested below shows that the move
    // discarded them: the show has gained an episode and the held list is out of date.
    a.library.shows.set(std::vector<api::ShowEntry>{});
    // A default dialog has a default opening, the same as the {} the event carries, so the answer
    // counts as its own and closes it.
    a.identify = app::IdentifyDialog{};
    a.handle_event(AppEvent::EpisodeReassigned{api::ReassignResult{5, "Night Shift", 3, 7, "M"}, c.moved, {}});
    EXPECT_FALSE(a.identify);
    EXPECT_FALSE(a.movies_page.movie_detail);
    ASSERT_NE(a.library.movies.value(), nullptr);
    EXPECT_EQ(a.library.movies.value()->size(), c.count_after);
    EXPECT_EQ(a.movies_page.selected_movie, c.selected_after);
    EXPECT_TRUE(a.library.shows.not_requested());
    EXPECT_EQ(toasts(a), std::vector<std::string>{"reassigned as Night Shift S03E07"});
  }
  App a = App::default_();
  // No movies list was ever loaded here, so there is nothing for index 4 to point at and the
  // selection goes to 0. The toast also shows that numbers are padded to two digits but not cut:
  // S12E103.
  a.movies_page.selected_movie = 4;
  a.handle_event(AppEvent::EpisodeReassigned{api::ReassignResult{5, "Night Shift", 12, 103, "M"}, 1, {}});
  EXPECT_EQ(a.movies_page.selected_movie, 0u);
  EXPECT_EQ(toasts(a), std::vector<std::string>{"reassigned as Night Shift S12E103"});
}

TEST(IdentifyView, ListHeightFollowsTheWindow) {
  // Three candidates in a window 60 high get the height they need, 13.5, which is 4.5 for each.
  // Fifty would need 225, so there the window decides: 16 at a height of 30 and 9 at a height of
  // 15.
  EXPECT_FLOAT_EQ(views::identify_list_height(3, 60), 13.5f);
  EXPECT_FLOAT_EQ(views::identify_list_height(50, 30), 16.0f);
  EXPECT_FLOAT_EQ(views::identify_list_height(50, 15), 9.0f);
}

// ---- against the stand-in server, through the frames the runtime draws ----

class IdentifyScreens : public ::testing::Test {
protected:
  // Text has to be measured in terminal cells before anything is laid out, as the frames are drawn
  // into a grid of cells and searched as text.
  static void SetUpTestSuite() { ui::layout::text::use_cell_metrics(); }

  // The order matters: the server must be up before signing in, and the token must exist before
  // the session begins. The App is fully set up before it is moved into the runtime, which owns it
  // from then on as rt_->app.
  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(token) << token.error().text();
    token_ = *token;
    App a = App::default_();
    a.begin_session(app::Session::for_account(*a.jobs, api::Account{options_.admin_user, server_->base_url(), *token}));
    // Posters are fetched from the same local server as the rest, so the tests need no outside
    // network.
    a.image_service_base = server_->base_url();
    a.is_admin = app::IsAdmin::yes;
    rt_.emplace(std::move(a));
  }

  // Every call moves the App's time on by 0.05 s, however long it really took. The 0.3 s debounce
  // is therefore over after about six frames. The width and height given to the runtime must match
  // those given to the renderer, or the text would be cut in the wrong places.
  std::string frame(std::vector<gfx::input::InputEvent> events = {}) {
    gfx::input::FrameInput in;
    in.size = {120, 44};
    in.time = (t_ += 0.05f);
    in.events = std::move(events);
    auto scene = rt_->frame(in);
    if (!scene) return "<stopped>";
    return gfx::cells::to_text(gfx::tui::render_cells(*scene, 120, 44), 120);
  }
  // Frames until the screen shows the text, for at most 20 s.
  std::string until(std::string_view text) {
    std::string screen;
    // 2000 rounds of 10 ms make up the 20 s. The App's own time moves 100 s meanwhile, so its
    // timers run out well before the real limit.
    for (int i = 0; i < 2000; ++i) {
      screen = frame();
      if (screen.find(text) != std::string::npos) return screen;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This marks the test as failed but does not stop it; the caller gets the last screen and goes
    // on.
    ADD_FAILURE() << "\"" << text << "\" never showed; the screen:\n" << screen;
    return screen;
  }
  template <class F>
  void until_app(F done) {
    // The condition is checked before each frame, so one that already holds draws nothing and does
    // not move the App's time. It may run many times and should have no side effects.
    for (int i = 0; i < 2000 && !done(rt_->app); ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done(rt_->app));
  }
  // Makes one event from each byte, so the text has to be plain ASCII; a letter of several bytes
  // would arrive as several wrong characters.
  static std::vector<gfx::input::InputEvent> typed(std::string_view s) {
    std::vector<gfx::input::InputEvent> out;
    for (char c : s) out.emplace_back(gfx::input::InputEvent::Char{{}, static_cast<char32_t>(c)});
    return out;
  }
  static gfx::input::InputEvent key(gfx::input::Key k) {
    gfx::input::InputEvent::Key e;
    e.key = k;
    return e;
  }
  void clear_query() {
    // Control and A selects the whole text and Backspace deletes it. Both go into one frame, in
    // this order.
    frame({gfx::input::InputEvent::Char{{.ctrl = true}, U'a'}, key(gfx::input::Key::Backspace)});
  }

  // The requests the stand-in saw for a movie's credits.
  std::size_t credits_requests(api::RecordId id) const {
    auto log = api::testkit::http_request("GET", server_->base_url() + "/__control/log", token_);
    // A log that cannot be read counts as no requests, so the waiting loop simply tries again.
    if (!log) return 0;
    // The closing quote belongs to the pattern: without it, a search for movie 7 would also count
    // the requests for movie 70.
    const std::string query = fmt::format("\"media_type=movie&media_id={}\"", id);
    std::size_t n = 0;
    for (auto at = log->body.find(query); at != std::string::npos; at = log->body.find(query, at + 1)) ++n;
    return n;
  }
  // Frames until the stand-in has seen `count` credits requests for the movie, for at most 20 s.
  void until_credits_requests(api::RecordId id, std::size_t count) {
    // 400 rounds of 50 ms make up the 20 s. The loop stops as soon as enough requests are seen,
    // and the check after it asks for the exact number, so one request too many fails as well.
    for (int i = 0; i < 400 && credits_requests(id) < count; ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(credits_requests(id), count);
  }
  // Opens the movie of that title from the movies list.
  void open_movie(std::string_view title) {
    // The list must have loaded before it is searched, because the Open message takes a position
    // in it and not an id. Callers wrap this in ASSERT_NO_FATAL_FAILURE, since a failed assertion
    // here only leaves this helper.
    until_app([](const App& a) { return a.library.movies.value() != nullptr; });
    const auto& list = *rt_->app.library.movies.value();
    const auto at = std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.title == title; });
    ASSERT_NE(at, list.end()) << title;
    rt_->app.update(app::MoviesMsg(app::movies_msg::Open{static_cast<app::Index>(at - list.begin())}));
  }

  api::testkit::DevServerOptions options_;
  // The server is declared before the runtime and so is destroyed after it. The App's jobs still
  // have their server while the runtime shuts down.
  std::optional<api::testkit::DevServer> server_;
  std::optional<app::AppRuntime> rt_;
  std::string token_;
  base::Instant t_{};
};

TEST_F(IdentifyScreens, AMovieIsMatchedAgainAndAnotherBecomesAnEpisode) {
  rt_->app.update(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
  until("Harbor Lights");
  until_app([](const App& a) { return a.library.movies.value() != nullptr; });
  const auto& list = *rt_->app.library.movies.value();
  const auto at = std::find_if(list.begin(), list.end(), [](const auto& m) { return m.title == "Harbor Lights"; });
  ASSERT_NE(at, list.end());
  rt_->app.update(app::MoviesMsg(app::movies_msg::Open{static_cast<app::Index>(at - list.begin())}));
  until("Fix match");

  rt_->app.update(app::Msg(im::FixMovie{}));
  // The heading shows that the dialog is open, and the candidate's line below shows that its
  // search was answered. Waiting for both keeps the next check from looking at a list that is
  // still loading.
  std::string screen = until("fix match — Harbor Lights");
  screen = until("movie · 2019");
  EXPECT_EQ(screen.find("The Silent Harbor"), std::string::npos) << "the title's own search\n" << screen;
  clear_query();
  frame(typed("silent harbor"));
  screen = until("movie · 1995");
  EXPECT_EQ(screen.find("Hollow Harbor"), std::string::npos) << "the list follows the typed query\n" << screen;
  // The candidate's poster arrived through the image queue.
  until_app([&](const App& a) {
    // The list has no value while a new search is on its way, so a missing or empty list means
    // "not yet" and not a failure.
    const auto* list = a.identify->candidates.value();
    if (!list || list->empty()) return false;
    const auto* s = a.images.get(api::tmdb_image_url(a.image_base(), api::PosterWidth::w92,
                                                     *std::get<api::TmdbSearchResult>(list->front()).poster_path));
    return s && s->ready();
  });
  // Enter confirms the selected row, which is the first one, as new results put the selection back
  // there.
  frame({key(gfx::input::Key::Enter)});
  screen = until("matched The Silent Harbor (1995)");
  EXPECT_FALSE(rt_->app.identify);
  EXPECT_EQ(rt_->app.movies_page.movie_detail->movie.title, "The Silent Harbor");

  // "Up & Away" becomes Night Shift S03E07.
  rt_->app.update(app::Msg(app::ShellMsg::Escape{}));
  ASSERT_FALSE(rt_->app.movies_page.movie_detail);
  // The list is fetched again here, as the match has changed it since the first lookup.
  const auto& now = *rt_->app.library.movies.value();
  const auto up = std::find_if(now.begin(), now.end(), [](const auto& m) { return m.title == "Up & Away"; });
  ASSERT_NE(up, now.end());
  // The id is copied because the entry it comes from is about to leave the list, and the reference
  // would not outlive that.
  const api::RecordId up_id = up->id;
  rt_->app.update(app::MoviesMsg(app::movies_msg::Open{static_cast<app::Index>(up - now.begin())}));
  rt_->app.update(app::Msg(im::FixMovie{}));
  until("fix match — Up & Away");
  clear_query();
  frame(typed("night shift"));
  until("TV show · 2021");
  frame({key(gfx::input::Key::Enter)});
  screen = until("\"Night Shift\" is a TV show — the file moves under it as an episode.");
  // A bad season keeps the form with its toast.
  rt_->app.update(app::Msg(im::SeasonText{"0"}));
  rt_->app.update(app::Msg(im::Reassign{}));
  until("season (1-100) and episode (1-10000) are required");
  rt_->app.update(app::Msg(im::SeasonText{"3"}));
  rt_->app.update(app::Msg(im::EpisodeText{"7"}));
  rt_->app.update(app::Msg(im::Reassign{}));
  until("reassigned as Night Shift S03E07");
  EXPECT_FALSE(rt_->app.movies_page.movie_detail);
  // The movie is looked for by id, so another movie with the same title could not confuse the
  // check.
  for (const auto& m : *rt_->app.library.movies.value()) EXPECT_NE(m.id, up_id);
}

// A movie matched again has its credits asked for again: while its page shows
// them, and also when the match comes back after the person has moved on to
// another movie, whose cast then stays on screen.
TEST_F(IdentifyScreens, AMovieMatchedAgainAsksForItsCreditsAgainWhetherItsCastIsHeldOrNot) {
  rt_->app.update(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
  until("Harbor Lights");
  ASSERT_NO_FATAL_FAILURE(open_movie("Harbor Lights"));
  // The id belongs to the library entry and stays the same through both matches, while the title
  // changes, so it is what the credits requests are counted by.
  const api::RecordId harbor = rt_->app.movies_page.movie_detail->movie.id;
  until_app([&](const App& a) { return a.library.cast("movie", harbor).value() != nullptr; });
  // Exactly one request at the start sets the base for the counts that follow: 2 after the first
  // match and 3 after the second.
  ASSERT_NO_FATAL_FAILURE(until_credits_requests(harbor, 1));

  // Matched while its page is open: its cast loads again.
  rt_->app.update(app::Msg(im::FixMovie{}));
  until("fix match — Harbor Lights");
  until("movie · 2019");
  clear_query();
  frame(typed("silent harbor"));
  until("movie · 1995");
  frame({key(gfx::input::Key::Enter)});
  until("matched The Silent Harbor (1995)");
  ASSERT_NO_FATAL_FAILURE(until_credits_requests(harbor, 2));
  // The cast has to be back before the next part, where the answer comes in after the person has
  // left this movie.
  until_app([&](const App& a) { return a.library.cast("movie", harbor).value() != nullptr; });

  // Matched again, slowly: the dialog is closed and another movie opened before the answer.
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), token_, R"({"path_regex": "/fix-match$", "delay_ms": 2000})"));
  rt_->app.update(app::Msg(im::FixMovie{}));
  // The entry was renamed by the first match, so the dialog now opens with, and searches for, the
  // new title.
  until("fix match — The Silent Harbor");
  until("movie · 1995");
  frame({key(gfx::input::Key::Enter)});
  // The busy flag confirms that the slow request was sent before the dialog is closed; otherwise
  // there would be no late answer to test.
  ASSERT_TRUE(rt_->app.identify && rt_->app.identify->busy);
  rt_->app.update(app::Msg(im::Close{}));
  rt_->app.update(app::Msg(app::ShellMsg::Escape{}));
  ASSERT_FALSE(rt_->app.movies_page.movie_detail);
  ASSERT_NO_FATAL_FAILURE(open_movie("Up & Away"));
  const api::RecordId other = rt_->app.movies_page.movie_detail->movie.id;
  until_app([&](const App& a) { return a.library.cast("movie", other).value() != nullptr; });
  // The third request for the first movie can only follow from the late answer, so closing the
  // dialog did not stop the match, and its cast is asked for although its page is gone.
  ASSERT_NO_FATAL_FAILURE(until_credits_requests(harbor, 3));
  for (int i = 0; i < 20; ++i) frame();  // the reply is taken
  EXPECT_EQ(rt_->app.movies_page.movie_detail->movie.id, other);
  EXPECT_NE(rt_->app.library.cast("movie", other).value(), nullptr) << "the cast on screen stays";
}

// A search held at the server when the dialog closes (its close, or Escape)
// runs to its end: its answer arrives and changes nothing on screen, and the
// dialog opens again with a search of its own.
TEST_F(IdentifyScreens, AClosedDialogsSearchRunsToItsEndAndChangesNothing) {
  struct Case {
    const char* what;
    // The message is moved out when it is used, which is why the array below is not const.
    app::Msg close;
  };
  Case cases[] = {
      {"the dialog's close", app::Msg(im::Close{})},
      {"Escape", app::Msg(app::ShellMsg::Escape{})},
  };
  rt_->app.update(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
  until("Harbor Lights");
  ASSERT_NO_FATAL_FAILURE(open_movie("Harbor Lights"));
  until("Fix match");
  // Whether the held search has reached the server.
  auto held = [&] {
    auto faults = api::testkit::http_request("GET", server_->base_url() + "/__control/faults", token_);
    return faults && faults->body.find("\"hits\":1") != std::string::npos;
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fault of the round before is removed first, so that the hit count looked for by held()
    // starts again from nothing.
    ASSERT_TRUE(api::testkit::clear_faults(server_->base_url(), token_));
    ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), token_,
                                        R"({"path": "/api/tmdb/search", "delay_ms": 3000})"));
    rt_->app.update(app::Msg(im::FixMovie{}));
    until("fix match — Harbor Lights");
    // No frames are drawn while waiting. A frame would take in finished jobs, and the search is
    // already on its way once the dialog shows.
    for (int i = 0; i < 200 && !held(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(held()) << "the search never reached the server";
    rt_->app.update(std::move(c.close));
    ASSERT_FALSE(rt_->app.identify);
    // The number of toasts is kept so that a late answer raising one would be noticed.
    const std::size_t toast_count = rt_->app.toasts.toasts.size();
    std::string closed = frame();
    // The dialog may still be drawn for some frames after it has closed, so frames are drawn until
    // its heading is gone, 100 at most.
    for (int i = 0; i < 100 && closed.find("fix match") != std::string::npos; ++i) closed = frame();
    ASSERT_EQ(closed.find("fix match"), std::string::npos) << closed;

    // The search's job posts its answer once the server lets it go.
    std::optional<AppEvent> answer;
    // 100 waits of up to 100 ms give about 10 s, well beyond the 3 s the server holds the search.
    for (int i = 0; i < 100 && !answer; ++i) {
      // The answer is taken straight from the job queue, not through a frame, which would hand it
      // to the App before the test could look at it. Any other event met on the way is passed on,
      // so nothing else is lost.
      auto e = rt_->app.jobs->take_for(std::chrono::milliseconds(100));
      if (!e) continue;
      if (std::holds_alternative<AppEvent::TmdbResults>(e->value)) answer = std::move(e);
      else rt_->app.handle_event(std::move(*e));
    }
    ASSERT_TRUE(answer) << "the closed dialog's search was cut off";
    const auto& results = std::get<AppEvent::TmdbResults>(answer->value);
    EXPECT_EQ(results.query, "Harbor Lights");
    // The outcome must be a success with entries. A cancelled or empty search would change nothing
    // on screen either, and the comparison below would then prove little.
    ASSERT_TRUE(results.outcome);
    EXPECT_FALSE(results.outcome->empty());
    // The frame before and the frame after are compared as whole screens, so any visible effect of
    // the late answer fails the test.
    const std::string before = frame();
    rt_->app.handle_event(std::move(*answer));
    EXPECT_EQ(frame(), before);
    EXPECT_FALSE(rt_->app.identify);
    EXPECT_EQ(rt_->app.toasts.toasts.size(), toast_count);

    // Open again: its own search fills the list.
    rt_->app.update(app::Msg(im::FixMovie{}));
    until("fix match — Harbor Lights");
    until("movie · 2019");
    rt_->app.update(app::Msg(im::Close{}));
  }
}

// Against a stalled film database, the dialog opened and closed again and
// again leaves one search waiting: each search cancels the one before, a
// closed dialog's too, so the pool keeps room for the lists.
TEST_F(IdentifyScreens, AtMostOneSearchWaitsOnAStalledServer) {
  rt_->app.update(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
  until("Harbor Lights");
  ASSERT_NO_FATAL_FAILURE(open_movie("Harbor Lights"));
  until("Fix match");
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), token_,
                                      R"({"path": "/api/tmdb/search", "delay_ms": 60000, "times": -1})"));
  // Several rounds are needed to tell one waiting search from a pile: without cancelling, four
  // would be running at the end.
  for (int i = 0; i < 4; ++i) {
    rt_->app.update(app::Msg(im::FixMovie{}));
    until("fix match — Harbor Lights");
    // Its search has reached the pool before the dialog closes.
    until_app([](const App& a) { return a.jobs->running("request") >= 1 && a.jobs->waiting() == 0; });
    rt_->app.update(app::Msg(im::Close{}));
    frame();
  }
  // A cancelled search may take a moment to leave the pool, so the count is waited for and not
  // checked at once.
  until_app([](const App& a) { return a.jobs->running("request") == 1; });
  // The movies list loads meanwhile.
  App& a = rt_->app;
  // ask marks the list as loading and returns what has to be sent; call_library sends it. Both
  // steps are needed for the list to load.
  a.call_library(a.library.ask(app::LibraryList::movies, app::ListAsk::again, a.now));
  ASSERT_TRUE(a.library.movies.loading());
  until_app([](const App& a) { return a.library.movies.value() != nullptr; });
  // The search is still held when the list has arrived, so the list got through beside it and not
  // after it.
  EXPECT_EQ(a.jobs->running("request"), 1u) << "the last search still waits";
}

TEST_F(IdentifyScreens, AShowAndAnAlbumAreMatchedAgain) {
  rt_->app.update(app::Msg(app::ShellMsg::Navigate{app::page::shows}));
  until("Night Shift");
  // The first show is opened by position; the dialog's heading, awaited below, confirms that it is
  // Night Shift.
  rt_->app.update(app::ShowsMsg(app::shows_msg::Open{0}));
  until("Fix match");
  rt_->app.update(app::Msg(im::FixShow{}));
  until("fix show match — Night Shift");
  clear_query();
  frame(typed("midnight"));
  until("The Midnight Summer (Series)");
  frame({key(gfx::input::Key::Enter)});
  until("matched The Midnight Summer (Series)");
  // The refresh that follows reports its counts and the episodes come back.
  until("episode metadata refreshed");
  // The page is checked before its episodes, as it is optional. The episodes have a value again
  // only once the reload after the refresh has finished.
  until_app([](const App& a) { return a.shows_page.show_page && a.shows_page.show_page->episodes.value() != nullptr; });
  EXPECT_EQ(rt_->app.shows_page.show_page->show.title, "The Midnight Summer (Series)");

  rt_->app.update(app::Msg(app::ShellMsg::Navigate{app::page::music}));
  // The list is awaited until it has entries, because the album is looked up by title right after.
  until_app([](const App& a) { return a.library.albums.value() != nullptr && !a.library.albums.value()->empty(); });
  const auto& albums = *rt_->app.library.albums.value();
  const auto tones = std::find_if(albums.begin(), albums.end(), [](const auto& a) { return a.title == "Tones"; });
  ASSERT_NE(tones, albums.end());
  // The album is opened by its id, unlike movies and shows, which are opened by their position in
  // the list.
  rt_->app.update(app::Msg(app::MusicMsg(app::music_msg::OpenAlbumById{tones->id})));
  until("Fix match");
  rt_->app.update(app::Msg(im::FixAlbum{}));
  std::string screen = until("fix album match — Tones");
  clear_query();
  frame(typed("distant"));
  screen = until("Distant Garden");
  EXPECT_NE(screen.find("album · 2022"), std::string::npos) << screen;
  frame({key(gfx::input::Key::Enter)});
  until("matched Signal Choir — Distant Garden");
  EXPECT_EQ(rt_->app.music_page.album_page->detail.value()->album.title, "Distant Garden");

  // A search the server refuses shows its failure in the dialog.
  rt_->app.update(app::Msg(im::FixAlbum{}));
  until("fix album match — Distant Garden");
  // Destroying the server leaves the App with an address where nothing answers, so the search
  // started by the next edit fails.
  server_.reset();
  clear_query();
  frame(typed("anything"));
  until("search failed");
}

}  // namespace
}  // namespace identify_test
