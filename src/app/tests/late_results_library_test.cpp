// A late answer changes nothing (late_results.hpp): the rows of the library's
// own calls and of music: the continue-watching row, a title's cast, an
// episode's picture fetched before the show's episodes were refreshed, and a
// track's lyrics.
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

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

// The album whose tracks play: the first with two tracks or more.
std::size_t album_with_tracks(const App& a) {
  const auto& albums = *a.library.albums.value();
  for (std::size_t i = 0; i < albums.size(); ++i)
    if (albums[i].track_count >= 2) return i;
  ADD_FAILURE() << "no album has two tracks";
  return 0;
}

// A track's lyrics asked, then the next track played: the first track's
// lyrics, coming last, take nothing of what the playing track shows in its
// lyrics panel. The music is paused once the second track plays, so the
// screen holds still.
Row track_row() {
  Row row;
  row.name = "lyrics of a track then of the next";
  row.rule = R"({"path_regex": "^/api/tracks/-?[0-9]+/lyrics$"})";
  row.prepare = [](LateResults& t) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    t.send(app::Msg(app::ShellMsg::Navigate{app::page::music}));
    ASSERT_TRUE(t.frames_until([](const App& a) { return a.library.albums.value() != nullptr; }));
    t.send(app::Msg(app::MusicMsg(app::music_msg::OpenAlbum{album_with_tracks(t.app())})));
    ASSERT_TRUE(t.frames_until([](const App& a) {
      return a.music_page.album_page && a.music_page.album_page->detail.value() != nullptr;
    }));
  };
  row.older = [](LateResults& t) { t.send(app::Msg(app::MusicMsg(app::music_msg::PlayTrack{0}))); };
  row.newer = [](LateResults& t) {
    t.send(app::Msg(app::PlaybackMsg(app::playback_msg::Next{})));
    ASSERT_TRUE(t.frames_until([](const App& a) {
      return std::holds_alternative<app::MusicAudio::Playing>(a.playback.audio.v) ||
             std::holds_alternative<app::MusicAudio::Failed>(a.playback.audio.v);
    }));
    if (std::holds_alternative<app::MusicAudio::Playing>(t.app().playback.audio.v))
      t.send(app::Msg(app::PlaybackMsg(app::playback_msg::TogglePause{})));
    // The lyrics panel, where another track's lyrics would show.
    t.send(app::Msg(app::PlaybackMsg(app::playback_msg::Overlay{0})));
  };
  row.newer_applied = [](const App& a) {
    const app::QueueEntry* playing = a.playback.current_entry();
    return playing != nullptr && a.playback.queue_index == 1 && a.playback.lyrics.track_id == playing->id &&
           a.playback.lyrics.phase == app::TrackLyricsState::Phase::loaded;
  };
  return row;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Library, LateResults, ::testing::Values(continue_row(), thumbnail_row(), credits_row(), track_row()),
                         row_name);

}  // namespace late
