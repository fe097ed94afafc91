// A film's open job against the stand-in server: the picture and the sound
// each read the file through a range stream of their own, so the server sees
// two probes, the sound's after the video has opened.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/session/media_open.hpp"
#include "base/jobs.hpp"
#include "client_fixture.hpp"
#include "media/audio/player.hpp"
#include "media/video/session.hpp"
#include "testkit/wait.hpp"

namespace media_open_test {

using namespace std::chrono_literals;

class MediaOpen : public api::testkit::ClientTest {
protected:
  static void SetUpTestSuite() { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }

  // The "Range" values of the requests for a media path in the server's log.
  std::vector<std::string> ranges_asked(const std::string& media_path) {
    const std::string url = api::media_url(session_, media_path);
    const std::string path = url.substr(server_->base_url().size());
    auto log = api::testkit::http_request("GET", server_->base_url() + "/__control/log", admin_token_);
    std::vector<std::string> out;
    if (!log) return out;
    static const std::regex entry(R"re("path":\s*"([^"]*)"[^{}]*?"range":\s*"([^"]*)")re");
    for (auto it = std::sregex_iterator(log->body.begin(), log->body.end(), entry); it != std::sregex_iterator(); ++it)
      if ((*it)[1] == path) out.push_back((*it)[2]);
    return out;
  }
  long asked(const std::string& media_path, const std::string& range) {
    const auto all = ranges_asked(media_path);
    return std::count(all.begin(), all.end(), range);
  }
};

TEST_F(MediaOpen, AFilmOpensTwoRangeStreamsEachWithItsOwnProbe) {
  const std::string path = "movies/Harbor Lights (2019)/Harbor Lights (2019).mkv";
  const std::string probe = "bytes=0-0";
  ASSERT_TRUE(api::testkit::http_request("DELETE", server_->base_url() + "/__control/log", admin_token_));
  base::JobOwner jobs;
  std::vector<std::pair<int, long>> probes_at_stage;
  auto opened = api::open_video(session_, jobs, path, [&](std::uint8_t stage) {
    probes_at_stage.emplace_back(stage, asked(path, probe));
  });
  ASSERT_TRUE(opened) << opened.error().text();
  ASSERT_TRUE(opened->audio) << opened->audio_error.value_or("no sound track");
  // The video's stream is probed before the video opens, the sound's after it.
  EXPECT_EQ(probes_at_stage, (std::vector<std::pair<int, long>>{{0, 0}, {1, 1}, {2, 1}}));
  EXPECT_EQ(asked(path, probe), 2);
  // Each stream fetches the file's one chunk for itself, the sound's while it
  // fills its queue (paused until the first picture).
  EXPECT_TRUE(testkit::wait_until(
      [&] {
        long chunks = 0;
        for (const auto& r : ranges_asked(path))
          if (r != probe && r.starts_with("bytes=0-")) ++chunks;
        return chunks == 2;
      },
      20s))
      << "asked for: " << ::testing::PrintToString(ranges_asked(path));
}

}  // namespace media_open_test
