// A late answer changes nothing (late_results.hpp): the rows of the library's
// own calls and of music: the continue-watching row, a title's cast, an
// episode's picture fetched before the show's episodes were refreshed, and a
// track's lyrics asked again after its word times changed on the server.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "api/session/calls.hpp"
#include "app/pages/movies/page.hpp"
#include "app/pages/music/page.hpp"
#include "app/pages/shows/page.hpp"
#include "late_results.hpp"

namespace late {
namespace {

using app::App;

// The continue-watching list asked on closing a player, then again: the
// first reply, which still held a film the person has since finished, comes
// last. (Its body stands for that older state of the server.)
Row continue_row() {
  Row row;
  row.name = "continue watching then again";
  row.rule = R"({"path": "/api/activity/continue-watching", "status": 200, "content_type": "application/json",
      "body": "[{\"media_type\": \"movie\", \"media_id\": 990001, \"title\": \"Held Over\", \"position_ms\": 60000, \"duration_ms\": 120000, \"progress_percent\": 50, \"updated_at\": \"2026-12-01T10:00:00Z\"}]"})";
  row.older = [](LateResults& t) { t.send(app::Msg(app::PlayerMsg(app::player_msg::Close{}))); };
  row.newer = [](LateResults& t) {
    t.send(app::Msg(app::PlayerMsg(app::player_msg::Close{})));
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.library.continue_watching.value() != nullptr; }));
  };
  row.newer_applied = [](const App& a) {
    return a.library.continue_watching.value() != nullptr && a.jobs->waiting() == 0;
  };
  row.after = [](LateResults& t) {
    EXPECT_EQ(t.frame().find("Held Over"), std::string::npos) << "the older list's card shows";
  };
  return row;
}

std::size_t index_of(const App& a, std::string_view show) {
  const auto& list = *a.library.shows.value();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].title == show) return i;
  ADD_FAILURE() << show << " is not in the library";
  return 0;
}

void open_night_shift(LateResults& t) {
  t.send(app::Msg(app::ShellMsg::Navigate{app::page::shows}));
  ASSERT_TRUE(t.frames_until([](const App& a) { return a.library.shows.value() != nullptr; }));
  t.send(app::Msg(app::ShowsMsg(app::shows_msg::Open{index_of(t.app(), "Night Shift")})));
}

// An episode's picture asked, then the show's episodes refreshed: the picture
// fetched before the refresh never takes the refreshed one's place.
Row thumbnail_row() {
  Row row;
  row.name = "episode picture then a refresh";
  row.rule = R"({"path_regex": "^/media/shows/Night\\+Shift/S01E01/thumb\\.avif$"})";
  row.picture = true;
  row.older = open_night_shift;
  row.newer = [](LateResults& t) {
    ASSERT_TRUE(t.frames_until([](const App& a) {
      return a.shows_page.show_page && a.shows_page.show_page->episodes.value() != nullptr;
    }));
    t.send(app::Msg(app::ShowsMsg(app::shows_msg::RefreshEpisodes{})));
    t.until_text("episode metadata refreshed");
  };
  row.newer_applied = [](const App& a) {
    const auto* state = a.images.get("shows/Night Shift/S01E01/thumb.avif");
    return a.shows_page.show_page && a.shows_page.show_page->episodes.value() != nullptr && state != nullptr &&
           state->ready() != nullptr;
  };
  return row;
}

// A film's cast asked, the film left and opened again: the first reply,
// coming last, never replaces the cast the second brought. (Its empty body
// stands for the cast before the film was matched again.)
Row credits_row() {
  Row row;
  row.name = "cast of a film then again";
  row.rule = R"({"path": "/api/credits", "status": 200, "content_type": "application/json", "body": "[]"})";
  row.prepare = [](LateResults& t) {
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.library.movies.value() != nullptr; }));
  };
  row.older = [](LateResults& t) { t.send(app::Msg(app::MoviesMsg(app::movies_msg::Open{0}))); };
  row.newer = [](LateResults& t) {
    escape(t);
    t.send(app::Msg(app::MoviesMsg(app::movies_msg::Open{0})));
  };
  row.newer_applied = [](const App& a) {
    for (const auto& cast : a.library.casts)
      if (cast.media_type == "movie" && cast.cast.value() != nullptr && !cast.cast.value()->empty()) return true;
    return false;
  };
  return row;
}

// The album of that title, opened on the music page.
void open_album(LateResults& t, std::string_view title) {
  t.send(app::Msg(app::ShellMsg::Navigate{app::page::music}));
  ASSERT_TRUE(t.frames_until([](const App& a) { return a.library.albums.value() != nullptr; }));
  const auto& albums = *t.app().library.albums.value();
  const auto at = std::find_if(albums.begin(), albums.end(), [&](const auto& album) { return album.title == title; });
  ASSERT_NE(at, albums.end()) << title;
  t.send(app::Msg(app::MusicMsg(app::music_msg::OpenAlbumById{at->id})));
  ASSERT_TRUE(t.frames_until([](const App& a) {
    return a.music_page.album_page && a.music_page.album_page->detail.value() != nullptr;
  }));
}

// The word times the playing track holds: its own saved ones.
bool holds_saved(const App& a, const api::WordTimesTable& saved) {
  const auto& times = a.playback.word_times;
  const app::QueueEntry* playing = a.playback.current_entry();
  return playing != nullptr && times.track_id == playing->id && times.source == app::WordTimesSource::saved &&
         times.times != nullptr && *times.times == saved;
}

// A track's lyrics asked, its word times saved anew on the server (by
// another client), and the track played again: the first reply, with the
// word times as they were, comes last and takes nothing of what the playing
// track shows. The music is paused with the lyrics panel open.
Row track_row() {
  Row row;
  row.name = "lyrics of a track then of the same track saved anew";
  row.rule = R"({"path_regex": "^/api/tracks/-?[0-9]+/lyrics$"})";
  const auto saved = std::make_shared<api::WordTimesTable>();
  row.prepare = [](LateResults& t) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    open_album(t, "Spoken Words");  // its first track has saved word times
  };
  row.older = [](LateResults& t) { t.send(app::Msg(app::MusicMsg(app::music_msg::PlayTrack{0}))); };
  row.newer = [saved](LateResults& t) {
    const api::RecordId track = t.app().playback.current_entry()->id;
    auto lyrics = api::fetch_lyrics(t.server_auth(), track);
    ASSERT_TRUE(lyrics && *lyrics && (*lyrics)->word_times) << "the track has no saved word times";
    api::WordTimesTable times = *(*lyrics)->word_times;
    for (auto& line : times)
      for (auto& at : line) at += 250;
    ASSERT_TRUE(api::upload_word_times(t.server_auth(), track, times));
    *saved = std::move(times);
    t.send(app::Msg(app::MusicMsg(app::music_msg::PlayTrack{0})));
    ASSERT_TRUE(t.frames_until([](const App& a) {
      return std::holds_alternative<app::MusicAudio::Playing>(a.playback.audio.v) ||
             std::holds_alternative<app::MusicAudio::Failed>(a.playback.audio.v);
    }));
    if (std::holds_alternative<app::MusicAudio::Playing>(t.app().playback.audio.v))
      t.send(app::Msg(app::PlaybackMsg(app::playback_msg::TogglePause{})));
    // The lyrics panel, where the word times show.
    t.send(app::Msg(app::PlaybackMsg(app::playback_msg::Overlay{0})));
  };
  row.newer_applied = [saved](const App& a) {
    return a.playback.lyrics.phase == app::TrackLyricsState::Phase::loaded && holds_saved(a, *saved);
  };
  row.after = [saved](LateResults& t) {
    EXPECT_TRUE(holds_saved(t.app(), *saved)) << "the first reply's word times took the place of the saved ones";
  };
  return row;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Library, LateResults, ::testing::Values(continue_row(), thumbnail_row(), credits_row(), track_row()),
                         row_name);

}  // namespace late
