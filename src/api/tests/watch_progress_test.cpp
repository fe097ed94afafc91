// Where the stand-in server puts a person's playback, driven by the client's
// own open job and decoding: its probes, its chunk reads and read-ahead, the
// seek to the place the server offered to resume from and the pictures up to
// where the person stops. The server's clock is stopped and moved on by the
// time the person watched, so what it derives does not depend on how fast the
// test decodes.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/client/upload.hpp"
#include "api/session/calls.hpp"
#include "api/session/media_open.hpp"
#include "base/jobs.hpp"
#include "client_fixture.hpp"
#include "media/audio/player.hpp"
#include "media/video/session.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"

namespace watch_progress_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t chunk = 2'097'152;

class WatchProgress : public api::testkit::ClientTest {
protected:
  static void SetUpTestSuite() { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }

  void SetUp() override {
    ClientTest::SetUp();
    if (HasFatalFailure()) return;
    auto dir = testkit::TempDir::create("zuvfe-watch-progress");
    ASSERT_TRUE(dir) << dir.error().text();
    dir_.emplace(std::move(*dir));
    // The server's progress clock stands still from here; each viewing moves it on.
    advance_clock(0);
  }
  void advance_clock(std::int64_t ms) {
    auto r = api::testkit::http_request("POST", server_->base_url() + "/__control/clock", admin_token_,
                                        fmt::format(R"({{"advance_ms": {}}})", ms));
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->status, 200) << r->body;
  }

  // The chunks of a media path the server has sent since its log was cleared.
  std::set<std::uint64_t> chunks_served(const std::string& media_path) {
    const std::string url = api::media_url(session_, media_path);
    const std::string path = url.substr(server_->base_url().size());
    auto log = api::testkit::http_request("GET", server_->base_url() + "/__control/log", admin_token_);
    std::set<std::uint64_t> out;
    if (!log) return out;
    static const std::regex entry(R"re("path":\s*"([^"]*)"[^{}]*?"range":\s*"bytes=(\d+)-(\d+)")re");
    for (auto it = std::sregex_iterator(log->body.begin(), log->body.end(), entry); it != std::sregex_iterator(); ++it)
      if ((*it)[1] == path) out.insert(std::stoull((*it)[2]) / chunk);
    return out;
  }

  // One viewing as the player runs it: the open job, the seek to the place
  // offered, and the pictures up to `stop_ms` or the end; the server's clock
  // moves on by the time they take to watch, and the player closes, which
  // asks for the continue-watching list. Returns that list.
  std::vector<api::ContinueWatchingItem> watch(const std::string& media_path, std::uint64_t size,
                                               std::int64_t resume_ms, std::optional<std::int64_t> stop_ms) {
    EXPECT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", admin_token_));
    std::int64_t shown_ms = resume_ms;
    {
      base::JobOwner jobs;
      auto opened = api::open_video(session_, jobs, media_path, [](std::uint8_t) {});
      EXPECT_TRUE(opened) << opened.error().text();
      if (!opened) return {};
      media::video::VideoSession& video = *opened->session;
      if (opened->audio) opened->audio->pause();
      if (resume_ms >= 1) {
        video.seek(media::audio::Duration::from_millis(static_cast<std::uint64_t>(resume_ms)));
        if (opened->audio) opened->audio->seek(media::audio::Duration::from_millis(static_cast<std::uint64_t>(resume_ms)));
      }
      bool sounding = false;
      const bool done = testkit::wait_until(
          [&] {
            auto got = video.recv_event_timeout(50ms);
            if (auto* frame = std::get_if<media::video::VideoFrame>(&got)) {
              shown_ms = static_cast<std::int64_t>(frame->pts.as_millis());
              if (!sounding && opened->audio) opened->audio->play();
              sounding = true;
              return stop_ms && shown_ms >= *stop_ms;
            }
            return !stop_ms && video.reached_end();
          },
          120s);
      EXPECT_TRUE(done) << "the pictures stopped at " << shown_ms << " ms";
      // The read-ahead has reached the server before the person's time passes.
      const std::uint64_t chunks = (size + chunk - 1) / chunk;
      EXPECT_TRUE(testkit::wait_until([&] { return chunks_served(media_path).size() == chunks; }, 30s))
          << "the client did not fetch the whole file";
      advance_clock(shown_ms - resume_ms);
    }
    auto list = api::fetch_continue_watching(session_);
    EXPECT_TRUE(list) << list.error().text();
    return list ? *list : std::vector<api::ContinueWatchingItem>{};
  }

  // The library's movie of this title, with its media path.
  std::optional<std::pair<api::MovieEntry, std::string>> movie_titled(std::string_view title) {
    auto movies = api::fetch_movies(session_);
    EXPECT_TRUE(movies) << movies.error().text();
    if (movies)
      for (const auto& m : *movies)
        if (m.title == title) return std::pair{m, fmt::format("movies/{}/{}", m.folder_name, m.video_file)};
    return std::nullopt;
  }

  static std::optional<api::ContinueWatchingItem> listed(const std::vector<api::ContinueWatchingItem>& list,
                                                        api::RecordId movie) {
    for (const auto& item : list)
      if (item.media_type == "movie" && item.media_id == movie) return item;
    return std::nullopt;
  }

  std::optional<testkit::TempDir> dir_;
};

// A clip of 75 s at 500 kb/s is under 5 MB: the client's read-ahead fetches
// it whole as it opens, so only the time tells where playback stands.
TEST_F(WatchProgress, ALowBitrateClipResumesWhereItWasLeftAndLeavesOncePlayedOut) {
  const fs::path clip = fs::path(dir_->path()) / "Slow Tide (2023).mkv";
  testkit::SpawnOptions quiet;
  quiet.env = {{"SVT_LOG", "1"}};
  auto made = testkit::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=320x180:rate=24:duration=75", "-f", "lavfi", "-i",
                            "sine=frequency=330:duration=75:sample_rate=48000", "-vf", "noise=alls=40:allf=t",
                            "-c:v", "libsvtav1", "-preset", "12", "-b:v", "520k", "-g", "48", "-c:a", "libopus",
                            "-b:a", "48k", clip.string()},
                           120s, quiet);
  ASSERT_TRUE(made) << "ffmpeg is needed: " << made.error().text();
  ASSERT_EQ(made->status, 0) << made->err;
  const std::uint64_t size = fs::file_size(clip);
  ASSERT_GT(size, 2 * chunk) << "more than one chunk of the file is read ahead";
  ASSERT_LT(size, 6'000'000u) << "about 500 kb/s";
  auto sent = api::send_upload_chunks(session_, {clip.string(), clip.filename().string()}, nullptr);
  ASSERT_TRUE(sent) << sent.error().text();
  const auto filed = movie_titled("Slow Tide");
  ASSERT_TRUE(filed) << "the upload was not filed";
  const auto& [movie, path] = *filed;
  ASSERT_NEAR(static_cast<double>(movie.duration_ms.value_or(0)), 75'000, 100);

  // Played from the start to 0:30 and left.
  auto first = listed(watch(path, size, 0, 30'000), movie.id);
  ASSERT_TRUE(first) << "left at 0:30 of 1:15, it is in Continue watching";
  EXPECT_NEAR(static_cast<double>(first->position_ms), 30'000, 5'000);

  // Resumed there, stopped at 0:40: "Resume" lies between where it was resumed and 5 s past the stop.
  auto second = listed(watch(path, size, first->position_ms, first->position_ms + 10'000), movie.id);
  ASSERT_TRUE(second);
  EXPECT_GE(second->position_ms, first->position_ms) << "it never moves back without a seek back";
  EXPECT_LE(second->position_ms, first->position_ms + 10'000 + 5'000);

  // Resumed again and played to its end: watched, it leaves Continue watching.
  EXPECT_FALSE(listed(watch(path, size, second->position_ms, std::nullopt), movie.id));
}

// The demo's clips are a few seconds in one chunk: the open reads the whole file.
TEST_F(WatchProgress, ADemoClipPlayedToItsEndLeavesContinueWatching) {
  auto before = api::fetch_continue_watching(session_);
  ASSERT_TRUE(before) << before.error().text();
  const auto found = movie_titled("Harbor Lights");
  ASSERT_TRUE(found);
  const auto& [movie, path] = *found;
  auto left = listed(*before, movie.id);
  ASSERT_TRUE(left) << "the demo has it part-watched";
  const std::uint64_t size = fs::file_size(fs::path(server_->data_dir()) / "media" / path);
  ASSERT_LT(size, chunk);
  EXPECT_FALSE(listed(watch(path, size, left->position_ms, std::nullopt), movie.id));
}

}  // namespace watch_progress_test
