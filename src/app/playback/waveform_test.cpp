// The waveform of a playing track: fetched when the track starts, computed
// once per session on a worker, answered from the session's cache of 32
// tracks afterwards.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/client/requests.hpp"
#include "app/app.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "media/audio/peaks.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
#include "app/tests/server_fixture.hpp"

namespace waveform_test {

namespace {

namespace fs = std::filesystem;
using app::App;
using app::AppEvent;

using server_test::tick_until;
constexpr std::chrono::seconds tick_limit{20};
using namespace std::chrono_literals;

std::vector<AppEvent::TrackPeaks> peaks_events(const app::Session& s) {
  std::vector<AppEvent::TrackPeaks> out;
  while (auto e = s.jobs->take())
    if (auto* p = std::get_if<AppEvent::TrackPeaks>(&e->value)) out.push_back(std::move(*p));
  return out;
}

// Signs in to `server` as the administrator and opens the album "Spoken Words".
void open_spoken_words(App& a, base::Instant& clock, const api::testkit::DevServer& server) {
  a.update(app::Msg(app::LoginMsg::Server{server.base_url()}));
  a.update(app::Msg(app::LoginMsg::Username{"admin"}));
  a.update(app::Msg(app::LoginMsg::Password{"admin-pass"}));
  a.update(app::Msg(app::LoginMsg::Submit{}));
  ASSERT_TRUE(tick_until(a, clock, tick_limit, [&] { return a.session.has_value(); }));

  auto albums = api::get_json<std::vector<api::AlbumEntry>>(a.session->server(), "/api/albums");
  ASSERT_TRUE(albums) << albums.error().text();
  std::int64_t album = 0;
  for (const auto& al : *albums)
    if (al.title == "Spoken Words") album = static_cast<std::int64_t>(al.id);
  ASSERT_NE(album, 0);
  a.update(app::Msg(app::MusicMsg(app::music_msg::OpenAlbumById{album})));
  ASSERT_TRUE(tick_until(a, clock, tick_limit, [&] { return a.music_page.album_page && a.music_page.album_page->detail.value(); }));
  ASSERT_GE(a.music_page.album_page->detail.value()->tracks.size(), 3u);
}

// The stand-in server and a throwaway HOME for each test, with sound going nowhere.
class WaveformScan : public server_test::ServerTest {
protected:
  WaveformScan() : ServerTest("zuvfe-waveform", tick_limit) {}
  void SetUp() override {
    ServerTest::SetUp();
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("ZUV_MODEL_HUB", "http://127.0.0.1:1", 1);
  }
};

TEST_F(WaveformScan, FetchedOnPlayAndCachedPerSession) {
  App a = App::new_(false, false);
  ASSERT_NO_FATAL_FAILURE(open_spoken_words(a, clock_, *server_));
  const auto tracks = a.music_page.album_page->detail.value()->tracks;

  // Starting a track fetches its waveform: 4 points per second of the decoded audio.
  a.update(app::Msg(app::MusicMsg(app::music_msg::PlayTrack{1})));
  EXPECT_EQ(a.playback.track_peaks.phase, app::TrackPeaksState::Phase::loading);
  ASSERT_TRUE(
      server_test::tick_until(a, clock_, tick_limit, [&] { return a.playback.track_peaks.phase != app::TrackPeaksState::Phase::loading; }));
  ASSERT_EQ(a.playback.track_peaks.phase, app::TrackPeaksState::Phase::loaded) << a.playback.track_peaks.error;
  EXPECT_EQ(a.playback.track_peaks.track_id, tracks[1].id);
  const auto& env = *a.playback.track_peaks.peaks;
  const double secs = static_cast<double>(env.decoded.secs) + env.decoded.nanos / 1e9;
  ASSERT_GT(secs, 1.0);
  EXPECT_NEAR(static_cast<double>(env.peaks.size()), secs * 4, 1.5);
  EXPECT_EQ(env.point_interval.as_millis(), 250u);
  EXPECT_TRUE(std::any_of(env.peaks.begin(), env.peaks.end(), [](auto p) { return p.second - p.first > 0.05f; }))
      << "the spoken track is not silent";

  // A copy of the session shares the cache; its events come to this test.
  app::Session s = *a.session;
  app::Jobs jobs;
  s.jobs = &jobs;
  const auto jobs_ended = [&] { return testkit::wait_until([&] { return jobs.running() == 0; }, 30s); };
  auto& cache = *s.waveforms;

  // Cached: answered at once from the calling thread.
  s.spawn_track_job(tracks[1].id, tracks[1].media_path);
  auto now = peaks_events(s);
  ASSERT_EQ(now.size(), 1u) << "a cached waveform is posted without a worker";
  EXPECT_EQ(now[0].outcome.value().get(), a.playback.track_peaks.peaks.get());

  // Not cached, asked twice while its job runs: one event. The cache is full of
  // other tracks, so the oldest of them makes room.
  {
    std::lock_guard lock(cache.lock);
    cache.order.clear();
    cache.entries.clear();
    for (api::RecordId id = 1000; id < 1032; ++id) {
      cache.order.push_back(id);
      cache.entries[id] = a.playback.track_peaks.peaks;
    }
  }
  s.spawn_track_job(tracks[2].id, tracks[2].media_path);
  s.spawn_track_job(tracks[2].id, tracks[2].media_path);
  ASSERT_TRUE(jobs_ended());
  auto later = peaks_events(s);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].track_id, tracks[2].id);
  ASSERT_TRUE(later[0].outcome) << later[0].outcome.error().text();
  {
    std::lock_guard lock(cache.lock);
    EXPECT_EQ(cache.order.size(), 32u);
    EXPECT_FALSE(cache.entries.contains(1000)) << "the oldest track was evicted";
    EXPECT_TRUE(cache.entries.contains(1001));
    EXPECT_EQ(cache.order.back(), tracks[2].id);
    EXPECT_TRUE(cache.pending.empty());
  }

  // A path that does not exist fails with the stream text and is not cached.
  s.spawn_track_job(4242, "music/none.ogg");
  ASSERT_TRUE(jobs_ended());
  std::lock_guard lock(cache.lock);
  auto failed = peaks_events(s);
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_FALSE(failed[0].outcome);
  EXPECT_TRUE(failed[0].outcome.error().text().starts_with("stream open failed: ")) << failed[0].outcome.error().text();
  EXPECT_FALSE(cache.entries.contains(4242));
  EXPECT_TRUE(cache.pending.empty()) << "a later request tries again";
}

// Skipping through tracks whose audio the server is slow to send: the scan of
// a track left behind runs to its end, is cached and posted, and a track asked
// for again while its scan runs starts no second one.
TEST_F(WaveformScan, AScanRunsToItsEndWhileAnotherTrackPlaysAndRunsOncePerTrack) {
  App a = App::new_(false, false);
  ASSERT_NO_FATAL_FAILURE(open_spoken_words(a, clock_, *server_));
  const auto tracks = a.music_page.album_page->detail.value()->tracks;
  auto admin = api::testkit::sign_in(server_->base_url(), "admin", "admin-pass");
  ASSERT_TRUE(admin) << admin.error().text();
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), *admin,
                                      R"({"path_prefix": "/media/", "delay_ms": 1500, "times": -1})"));

  app::Session s = *a.session;
  app::Jobs jobs;
  s.jobs = &jobs;
  s.spawn_track_job(tracks[0].id, tracks[0].media_path);
  s.spawn_track_job(tracks[1].id, tracks[1].media_path);  // the next track plays
  s.spawn_track_job(tracks[0].id, tracks[0].media_path);  // and the first one again
  EXPECT_EQ(jobs.running("waveform"), 2u);
  {
    std::lock_guard lock(s.waveforms->lock);
    EXPECT_EQ(s.waveforms->pending, (std::unordered_set<api::RecordId>{tracks[0].id, tracks[1].id}));
  }
  ASSERT_TRUE(testkit::wait_until([&] { return jobs.running() == 0; }, 60s));
  const auto posted = peaks_events(s);
  ASSERT_EQ(posted.size(), 2u) << "one event per track";
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto at = std::find_if(posted.begin(), posted.end(), [&](const auto& e) { return e.track_id == tracks[i].id; });
    ASSERT_NE(at, posted.end());
    ASSERT_TRUE(at->outcome) << at->outcome.error().text();
    EXPECT_FALSE((*at->outcome)->peaks.empty());
  }
  std::lock_guard lock(s.waveforms->lock);
  EXPECT_TRUE(s.waveforms->pending.empty());
  EXPECT_TRUE(s.waveforms->entries.contains(tracks[0].id));
  EXPECT_TRUE(s.waveforms->entries.contains(tracks[1].id));
}

}  // namespace
}  // namespace waveform_test
