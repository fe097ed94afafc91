// The real client in its window on a private X server, with the leak check
// on: a film plays, and a seek past its end and Ctrl+Q come in one press of
// the keys, so the quit lands in the step that took the seek and nothing
// takes the film's frames any more. The process ends within a second, with
// status 0, no job named as late and no leak.
#include <csignal>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/desktop.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/session_bus.hpp"
#include "testkit/wait.hpp"
#include "signed_in_walk.hpp"
#include "walk_kit.hpp"

namespace seek_quit_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int clip_secs = 30;

class SeekQuitWalk : public walk::SignedInWalk {
protected:
  SeekQuitWalk() : SignedInWalk("zuvfe-seek-quit-walk") {}

  void SetUp() override {
    SignedInWalk::SetUp();
    if (HasFatalFailure()) return;
    // Every demo movie becomes a 30 s AV1 + Opus clip in MP4, whose seeks land on the key frame
    // before the target (one every two frames), and the library says it lasts 30 s.
    const fs::path clip = home() / "clip.mp4";
    const std::string secs = std::to_string(clip_secs);
    auto made = testkit::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=320x180:rate=24:duration=" + secs, "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=" + secs + ":sample_rate=48000", "-c:v", "libsvtav1",
                              "-preset", "12", "-g", "2", "-c:a", "libopus", "-b:a", "64k", clip.string()},
                             120s);
    ASSERT_TRUE(made && made->status == 0) << "ffmpeg is needed: " << (made ? made->err : made.error().text());
    for (auto& entry : fs::recursive_directory_iterator(fs::path(server_->data_dir()) / "media" / "movies")) {
      const auto ext = entry.path().extension();
      if (ext == ".mkv" || ext == ".mp4") fs::copy_file(clip, entry.path(), fs::copy_options::overwrite_existing);
    }
    auto set = testkit::run({"/usr/bin/python3", "-c",
                             "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                             "c.execute('UPDATE movies SET duration_ms=?', (int(sys.argv[2]),)); c.commit()",
                             (fs::path(server_->data_dir()) / "library.sqlite").string(),
                             std::to_string(clip_secs * 1000)});
    ASSERT_TRUE(set && set->status == 0) << (set ? set->err : set.error().text());
  }
};

TEST_F(SeekQuitWalk, ASeekPastTheEndAndAQuitInOneStepEndTheProcessWithinASecond) {
  auto x = testkit::Xvfb::start();
  ASSERT_TRUE(x) << x.error().text();
  auto bus = testkit::SessionBus::start();
  ASSERT_TRUE(bus) << bus.error().text();
  testkit::SpawnOptions o;
  o.env = x->env();
  for (const auto& e : client_env()) o.env.push_back(e);
  o.env.insert(o.env.end(), {{"LOG_LEVEL", "debug"}, bus->env()});
  // The software renderer: started with the Vulkan one here, the process ends with a few
  // allocations of a system codec library (libx265) reported, which this walk is not about.
  auto client = testkit::Child::spawn({walk::client_binary(), "--cpu"}, o);
  ASSERT_TRUE(client) << client.error().text();
  auto window = x->window_of(client->pid(), walk::patience);
  ASSERT_TRUE(window) << window.error().text() << "\n" << client->err();
  auto shot = [&](const std::string& name) {
    (void)x->screenshot_png((walk::artefacts("seek-quit") / (name + ".png")).string(), *window);
  };
  auto playerctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"playerctl", "-p", "zuv"});
    testkit::SpawnOptions p;
    p.env.push_back(bus->env());
    auto r = testkit::run(args, 20s, p);
    std::string out = r && r->status == 0 ? r->out : std::string();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  };

  // Signed in from the saved account, it asks for the movies at once. A Return on the movies
  // page opens the first film's page, which asks for its credits; until the list has come,
  // a Return there does nothing, so it is pressed again until the page opens.
  ASSERT_TRUE(testkit::wait_until([&] { return requests_to("/api/movies") > 0; }, walk::patience)) << client->err();
  ASSERT_TRUE(x->key("ctrl+3"));
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        if (requests_to("/api/credits?media_type=movie") > 0) return true;
        (void)x->key("Return");
        return testkit::wait_until([&] { return requests_to("/api/credits?media_type=movie") > 0; }, 2s);
      },
      walk::patience))
      << client->err();
  std::this_thread::sleep_for(500ms);  // the page's first frames
  ASSERT_TRUE(x->key("Return"));
  const bool playing = testkit::wait_until(
      [&] {
        if (playerctl({"status"}) != "Playing") return false;
        const std::string at = playerctl({"position"});
        return !at.empty() && std::stod(at) >= 1.0;
      },
      walk::patience, 100ms);
  if (!playing) shot("not-playing");
  ASSERT_TRUE(playing) << client->err();
  // Seeks of 10 s, one at a time, to the film's last part, where one more goes past its end.
  auto position = [&] {
    const std::string at = playerctl({"position"});
    return at.empty() ? -1.0 : std::stod(at);
  };
  while (position() < clip_secs - 9.0) {
    const double from = position();
    ASSERT_TRUE(x->key("Right"));
    ASSERT_TRUE(testkit::wait_until([&] { return position() >= from + 9.0; }, walk::patience, 100ms))
        << "the seek from " << from << " s did not land\n" << client->err();
  }
  ASSERT_LT(position(), clip_secs - 3.0) << "the film is still playing";

  // A seek past the end and the quit. The client is held while the keys go, so it finds both
  // waiting when it goes on and takes them in one step, as keys that come within one frame are.
  client->signal(SIGSTOP);
  auto keys = x->key("Right ctrl+q");
  const auto sent = std::chrono::steady_clock::now();
  client->signal(SIGCONT);
  ASSERT_TRUE(keys) << keys.error().text();
  const auto status = client->wait_for(40s);
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(status) << "the client did not end\n" << client->err();
  const std::string err = client->err();
  EXPECT_EQ(*status, 0) << err;
  EXPECT_EQ(err.find("did not end within"), std::string::npos) << err;
  EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
  // The seeks were taken before the quit, the last past the film's end.
  static const std::regex seek_re(R"re("message":"video seek".*"target_ms":(\d+))re");
  long last_target = -1;
  for (std::sregex_iterator it(err.begin(), err.end(), seek_re), end; it != end; ++it) last_target = std::stol((*it)[1]);
  EXPECT_GT(last_target, clip_secs * 1000L) << err;
  const double seconds = std::chrono::duration<double>(took).count();
  std::printf("a seek past the end and a quit in one step: the client ended %.2f s after it took the keys\n",
              seconds);
  ::testing::Test::RecordProperty("ended_after_ms", static_cast<int>(seconds * 1000));
  EXPECT_LT(seconds, 1.5) << "the process did not end within a second";
}

}  // namespace
}  // namespace seek_quit_walk_test
