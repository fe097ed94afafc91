// The music player as the pages and the desktop's media keys drive it: the
// play queue and its toasts, the transport at the ends of the queue, per-track
// results that arrive late, and the media commands that reach the music while
// no video is open.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "media/audio/decoder.hpp"
#include "media/audio/player.hpp"
#include "testkit/env.hpp"
#include "app/tests/silent_track.hpp"

namespace playback_music_test {

namespace {

namespace fs = std::filesystem;
using app::App;
namespace mm = app::music_msg;
namespace pm = app::playback_msg;

api::AlbumDetail album(std::vector<std::string> titles) {
  api::AlbumDetail a;
  a.album.id = 1;
  a.album.title = "Night Drive";
  a.album.artist = "The Band";
  api::RecordId id = 100;
  for (auto& t : titles) {
    api::TrackEntry e;
    e.id = ++id;
    e.album_id = 1;
    e.title = t;
    e.media_path = "music/" + t + ".opus";
    a.tracks.push_back(e);
  }
  return a;
}

App with_album(std::vector<std::string> titles) {
  App a = App::default_();
  app::AlbumPage page;
  page.album_id = 1;
  page.detail.set(album(std::move(titles)));
  a.music_page.album_page = std::move(page);
  return a;
}

std::vector<std::string> queue_titles(const App& a) {
  std::vector<std::string> out;
  for (const auto& e : a.playback.music_queue) out.push_back(e.title);
  return out;
}

std::string last_toast(const App& a) { return a.toasts.toasts.empty() ? "" : a.toasts.toasts.back().text; }

TEST(MusicQueue, PlayNextAndEnqueuePlaceTheTrackAndSayWhere) {
  struct Case {
    bool append;
    std::vector<std::string> queue;
    std::string toast;
  };
  const Case cases[] = {
      {false, {"A", "D", "B", "C"}, "D — plays next"},
      {true, {"A", "B", "C", "D"}, "D — added to queue"},
  };
  for (const auto& c : cases) {
    App a = with_album({"A", "B", "C", "D"});
    a.update(app::MusicMsg(mm::PlayTrack{0}));
    a.playback.music_queue.pop_back();  // the queue is A, B, C, playing A
    a.update(app::Msg(c.append ? app::MusicMsg(mm::Enqueue{3}) : app::MusicMsg(mm::PlayNext{3})));
    EXPECT_EQ(queue_titles(a), c.queue);
    EXPECT_EQ(last_toast(a), c.toast);
  }
  App a = with_album({"A", "B"});
  a.update(app::MusicMsg(mm::EnqueueAlbum{}));
  EXPECT_EQ(last_toast(a), "Night Drive — 2 tracks queued");
}

TEST(MusicQueue, NextAndPreviousPastTheEndsStopAndTakeANewStamp) {
  for (bool next : {true, false}) {
    App a = with_album({"A", "B"});
    a.update(app::MusicMsg(mm::PlayTrack{next ? 1u : 0u}));
    const auto stamp = a.playback.now_playing_stamp;
    EXPECT_TRUE(std::holds_alternative<app::MusicAudio::Opening>(a.playback.audio.v));
    a.update(app::Msg(next ? app::PlaybackMsg(pm::Next{}) : app::PlaybackMsg(pm::Previous{})));
    EXPECT_TRUE(std::holds_alternative<app::MusicAudio::None>(a.playback.audio.v));
    EXPECT_GT(a.playback.now_playing_stamp, stamp);
  }
}

TEST(MusicQueue, RemovingEntriesKeepsTheCurrentTrackOrStopsIt) {
  App a = with_album({"A", "B", "C"});
  a.update(app::MusicMsg(mm::PlayTrack{1}));
  a.update(app::PlaybackMsg(pm::RemoveFromQueue{0}));
  EXPECT_EQ(a.playback.queue_index, 0u);
  EXPECT_EQ(a.playback.current_entry()->title, "B") << "the same track stays current";
  EXPECT_TRUE(std::holds_alternative<app::MusicAudio::Opening>(a.playback.audio.v));
  a.update(app::PlaybackMsg(pm::RemoveFromQueue{0}));
  EXPECT_TRUE(std::holds_alternative<app::MusicAudio::None>(a.playback.audio.v)) << "removing the playing entry stops it";
  a.playback.music_overlay = 2;
  a.update(app::PlaybackMsg(pm::RemoveFromQueue{0}));
  EXPECT_TRUE(a.playback.music_queue.empty());
  EXPECT_EQ(a.playback.music_overlay, 255) << "an empty queue closes the panel";
}

TEST(MusicQueue, OverlayModesAndAnOldTrackOpenIsDropped) {
  App a = with_album({"A", "B"});
  a.update(app::PlaybackMsg(pm::Overlay{0}));
  EXPECT_EQ(a.playback.music_overlay, 255) << "lyrics need a current entry";
  a.update(app::MusicMsg(mm::PlayTrack{0}));
  const auto first = a.playback.now_playing_stamp;
  a.update(app::MusicMsg(mm::PlayTrack{1}));
  a.handle_event(app::AppEvent::TrackOpened{base::fail("late"), first});
  EXPECT_TRUE(std::holds_alternative<app::MusicAudio::Opening>(a.playback.audio.v));
  a.handle_event(app::AppEvent::TrackOpened{base::fail("HTTP 404"), a.playback.now_playing_stamp});
  EXPECT_EQ(std::get<app::MusicAudio::Failed>(a.playback.audio.v).error, "HTTP 404");
  EXPECT_EQ(last_toast(a), "track failed: HTTP 404");
  a.update(app::PlaybackMsg(pm::Overlay{2}));
  EXPECT_EQ(a.playback.music_overlay, 2);
  a.update(app::PlaybackMsg(pm::Overlay{2}));
  EXPECT_EQ(a.playback.music_overlay, 255);
}

// A track opened just before the App goes (the person quits while it opens) is let go with the App,
// although something still holds the job owner: its player must not play on to the process exit.
TEST(MusicQueue, ATrackOpenedAsTheAppEndsGoesWithIt) {
  auto owner = std::make_shared<int>(0);
  const std::weak_ptr<int> player_alive = owner;
  std::shared_ptr<app::Jobs> jobs;
  {
    App a = with_album({"A"});
    a.update(app::MusicMsg(mm::PlayTrack{0}));
    jobs = a.jobs;
    ASSERT_TRUE(app::Answer(*jobs, app::not_a_request(), 0).post(app::AppEvent::TrackOpened{
        std::shared_ptr<media::audio::AudioPlayer>(std::move(owner), nullptr), a.playback.now_playing_stamp}));
  }
  EXPECT_TRUE(player_alive.expired()) << "the opened player outlived the App";
  EXPECT_FALSE(app::Answer(*jobs, app::not_a_request(), 0).post(app::AppEvent::TrackOpened{base::fail("late"), 0}))
      << "the queue is closed";
}

TEST(MusicResults, LateLyricsOfAPreviousTrackDoNotReplaceThePlayingTracks) {
  App a = with_album({"A", "B"});
  a.update(app::MusicMsg(mm::PlayTrack{0}));
  const auto first = a.playback.current_entry()->id;
  a.update(app::MusicMsg(mm::PlayTrack{1}));
  const auto second = a.playback.current_entry()->id;
  api::TrackLyrics b{"", "[00:01.00]bee", false, api::WordTimesTable{{1000}}};
  api::TrackLyrics old{"", "[00:01.00]ay", false, api::WordTimesTable{{5}}};
  a.handle_event(app::AppEvent::Lyrics{std::optional(b), second});
  a.handle_event(app::AppEvent::Lyrics{std::optional(old), first});
  EXPECT_EQ(a.playback.lyrics.track_id, second);
  ASSERT_TRUE(a.playback.lyrics.lyrics);
  EXPECT_EQ(a.playback.lyrics.lyrics->lines.at(0).text, "bee");
  EXPECT_EQ(a.playback.word_times.track_id, second);
  // Nothing of the playing track yet: a late reply is kept under its own id.
  App c = with_album({"A", "B"});
  c.update(app::MusicMsg(mm::PlayTrack{0}));
  c.update(app::MusicMsg(mm::PlayTrack{1}));
  c.handle_event(app::AppEvent::Lyrics{std::optional(old), first});
  EXPECT_EQ(c.playback.lyrics.track_id, first);
}

// Ten seconds of silence on the dummy sound driver, started: it outlasts the test.
std::shared_ptr<media::audio::AudioPlayer> silent_track(const fs::path& dir) {
  return app_tests::started_silence(dir, 8000, 8000 * 10);
}

// What the music is doing, as the mini player tells it.
enum class Music { none, opening, playing, paused };
void PrintTo(Music m, std::ostream* os) {
  constexpr const char* names[] = {"none", "opening", "playing", "paused"};
  *os << names[static_cast<int>(m)];
}
Music music_state(const app::Playback& p) {
  if (std::holds_alternative<app::MusicAudio::Opening>(p.audio.v)) return Music::opening;
  if (const auto* pl = std::get_if<app::MusicAudio::Playing>(&p.audio.v); pl && pl->player)
    return pl->player->is_paused() ? Music::paused : Music::playing;
  return Music::none;
}

// A command as the desktop's controls post it, packed in two numbers.
void from_desktop(App& a, const app::MediaCommand& m) {
  const auto [value, code] = app::media_command_pair(m);
  a.handle_event(app::AppEvent::MediaControl{value, code});
}
// A command as a key of the window sends it.
void from_window(App& a, const app::MediaCommand& m) { a.update(app::Msg(m)); }

// The track being opened arrives from its worker, as the session would post it.
void opened(App& a, const fs::path& dir) {
  a.handle_event(app::AppEvent::TrackOpened{silent_track(dir), a.playback.now_playing_stamp});
}

class MediaKeys : public ::testing::Test {
protected:
  void SetUp() override {
    auto home = testkit::TempHome::create("zuvfe-media-keys");
    ASSERT_TRUE(home) << home.error().text();
    home_.emplace(std::move(*home));
  }
  [[nodiscard]] fs::path dir() const { return home_->path(); }
  testkit::ScopedEnv driver_{"SDL_AUDIODRIVER", "dummy"};
  std::optional<testkit::TempHome> home_;
};

// With no video open the media keys drive the music, whether the desktop's
// controls or the window send them: the queue's position and the play state
// follow each, and the controls are told the track that plays.
TEST_F(MediaKeys, WithNoVideoOpenTheyDriveTheMusic) {
  namespace c = app::media_command;
  struct Step {
    const char* name;
    app::MediaCommand command;
    std::size_t queued;
    app::Index index;
    Music state;
  } steps[] = {
      {"play/pause", app::MediaCommand(c::TogglePlay{}), 2, 0, Music::paused},
      {"play/pause again", app::MediaCommand(c::TogglePlay{}), 2, 0, Music::playing},
      {"next", app::MediaCommand(c::Next{}), 2, 1, Music::opening},
      {"previous", app::MediaCommand(c::Previous{}), 2, 0, Music::opening},
      {"stop", app::MediaCommand(c::Stop{}), 0, 0, Music::none},
  };
  for (const auto& [route, send] : {std::pair{"desktop", &from_desktop}, {"window", &from_window}}) {
    SCOPED_TRACE(route);
    App a = with_album({"A", "B"});
    a.update(app::MusicMsg(mm::PlayTrack{0}));
    opened(a, dir());
    ASSERT_EQ(music_state(a.playback), Music::playing);
    base::Instant now = base::Instant::from_seconds(1);
    for (const auto& s : steps) {
      SCOPED_TRACE(s.name);
      const auto stamp = a.playback.now_playing_stamp;
      send(a, s.command);
      EXPECT_EQ(a.playback.music_queue.size(), s.queued);
      EXPECT_EQ(a.playback.queue_index, s.index);
      EXPECT_EQ(music_state(a.playback), s.state);
      EXPECT_EQ(a.playback.now_playing_stamp > stamp, s.state == Music::opening || s.state == Music::none)
          << "a new track or a stop drops the track being opened";
      if (s.state == Music::opening) {
        opened(a, dir());
        EXPECT_EQ(music_state(a.playback), Music::playing);
      }
      a.playback.media_controls_tick(now += 1.0);
      const app::QueueEntry* playing = a.playback.current_entry();
      const std::optional<std::string> key =
          s.state == Music::none || !playing ? std::nullopt : std::optional(fmt::format("track:{}", playing->id));
      EXPECT_EQ(a.playback.media_key, key);
    }
  }
}

// A video open takes the keys: the music, paused by the video, stays where it was.
TEST_F(MediaKeys, AnOpenVideoTakesThemAndTheMusicStaysAsItWas) {
  namespace c = app::media_command;
  app::PlayRequest movie;
  movie.kind = app::PlayKind::movie;
  movie.media_id = 7;
  movie.title = "A Film";
  movie.media_path = "movies/a/a.mkv";
  for (const auto& [route, send] : {std::pair{"desktop", &from_desktop}, {"window", &from_window}}) {
    SCOPED_TRACE(route);
    App a = with_album({"A", "B"});
    a.update(app::MusicMsg(mm::PlayTrack{1}));
    opened(a, dir());
    a.open_player(movie);
    ASSERT_TRUE(a.playback.player);
    ASSERT_EQ(music_state(a.playback), Music::paused) << "the video pauses the music";
    const auto stamp = a.playback.now_playing_stamp;
    for (const auto& [name, command] : {std::pair{"play/pause", app::MediaCommand(c::TogglePlay{})},
                                        {"next", app::MediaCommand(c::Next{})},
                                        {"previous", app::MediaCommand(c::Previous{})},
                                        {"stop", app::MediaCommand(c::Stop{})}}) {
      SCOPED_TRACE(name);
      send(a, command);
      EXPECT_EQ(a.playback.music_queue.size(), 2u);
      EXPECT_EQ(a.playback.queue_index, 1u);
      EXPECT_EQ(music_state(a.playback), Music::paused);
      EXPECT_EQ(a.playback.now_playing_stamp, stamp);
    }
    EXPECT_FALSE(a.playback.player) << "stop closes the video";
  }
}

}  // namespace
}  // namespace playback_music_test
