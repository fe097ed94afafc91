// The music player as the pages drive it: the play queue and its toasts, the
// transport at the ends of the queue, and per-track results that arrive late.
#include <memory>

#include <gtest/gtest.h>

#include "app/app.hpp"

namespace playback_music_test {

namespace {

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
    ASSERT_TRUE(jobs->post(app::AppEvent::TrackOpened{
        std::shared_ptr<media::audio::AudioPlayer>(std::move(owner), nullptr), a.playback.now_playing_stamp}));
  }
  EXPECT_TRUE(player_alive.expired()) << "the opened player outlived the App";
  EXPECT_FALSE(jobs->post(app::AppEvent::TrackOpened{base::fail("late"), 0})) << "the queue is closed";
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

}  // namespace
}  // namespace playback_music_test
