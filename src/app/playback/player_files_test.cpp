// Real files through the whole open road: the stand-in server serves them by
// range, the open worker probes and decodes them, and the player shows what
// the user would see. The odd files are made here with ffmpeg.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/playback/video_player.hpp"
#include "app/runtime.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "app/tests/server_fixture.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "views/tests/frame.hpp"

namespace player_files_test {

namespace {

namespace fs = std::filesystem;
using app::App;

class PlayerFiles : public server_test::ServerTest {
protected:
  PlayerFiles() : ServerTest("zuvfe-player-files", std::chrono::seconds(20)) {}

  static void SetUpTestSuite() { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }

  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    media_ = fs::path(server_->data_dir()) / "media" / "odd";
    fs::create_directories(media_);
  }

  // Runs ffmpeg; a missing ffmpeg fails the test with its name.
  void ffmpeg(std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"});
    auto child = testkit::Child::spawn(args, {});
    ASSERT_TRUE(child) << "ffmpeg is needed: " << child.error().text();
    ASSERT_EQ(child->wait_for(std::chrono::seconds(60)), 0) << child->err();
  }

  fs::path demo(std::string_view rel) { return fs::path(server_->data_dir()) / "media" / rel; }

  App signed_in() {
    App a = sign_in(options_.admin_user, options_.admin_password);
    EXPECT_TRUE(tick_until(a, [&] { return !a.login_form.has_value(); }));
    return a;
  }

  // Opens the file and ticks until the player has settled into playing or failed.
  void open(App& a, const std::string& path) {
    app::PlayRequest r;
    r.title = "odd";
    r.media_path = path;
    a.open_player(r);
    ASSERT_TRUE(tick_until(a, [&] {
      return !std::holds_alternative<app::VideoState::Opening>(a.playback.player->video.v);
    }));
  }

  static bool has_toast(const App& a, std::string_view text) {
    for (const auto& t : a.toasts.toasts)
      if (t.text == text) return true;
    return false;
  }

  fs::path media_;
};

TEST_F(PlayerFiles, FailureTableOnRealFiles) {
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=24:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
          (media_ / "h264.mp4").string()});
  const fs::path av1 = demo("movies/Harbor Lights (2019)/Harbor Lights (2019).mkv");
  ASSERT_TRUE(fs::exists(av1)) << av1;
  {
    std::ifstream in(av1, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::ofstream out(media_ / "truncated.mkv", std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 3));
  }
  struct Case {
    const char* path;
    const char* title;
    bool retry;
  };
  const Case cases[] = {
      {"odd/h264.mp4", "this video needs re-encoding", false},
  };
  App a = signed_in();
  for (const auto& c : cases) {
    open(a, c.path);
    auto screen = a.playback.screen(a.now);
    ASSERT_TRUE(screen);
    auto* failed = std::get_if<app::PlayerScreen::Failed>(&screen->v);
    ASSERT_TRUE(failed) << c.path;
    EXPECT_EQ(failed->title, c.title) << c.path << ": " << std::get<app::VideoState::Failed>(a.playback.player->video.v).text;
    EXPECT_EQ(failed->retry, c.retry) << c.path;
  }
  // A truncated file opens (its head is whole) and fails when decoding runs out of data.
  open(a, "odd/truncated.mkv");
  ASSERT_TRUE(tick_until(a, [&] { return std::holds_alternative<app::VideoState::Failed>(a.playback.player->video.v); }))
      << "a cut file must not end like a whole one";
  auto screen = a.playback.screen(a.now);
  EXPECT_EQ(std::get<app::PlayerScreen::Failed>(screen->v).title, "this video file is damaged")
      << std::get<app::VideoState::Failed>(a.playback.player->video.v).text;
}

// The server cuts every range after the probe short: the file is whole, so
// the screen says the stream was cut off and offers a retry.
TEST_F(PlayerFiles, ARangeCutShortIsAStreamCutOffNotADamagedFile) {
  App a = signed_in();
  auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), *token,
                                      R"({"path_prefix":"/media/movies/Harbor","truncate_at":30000,"times":-1})"));
  open(a, "movies/Harbor Lights (2019)/Harbor Lights (2019).mkv");
  ASSERT_TRUE(tick_until(a, [&] { return std::holds_alternative<app::VideoState::Failed>(a.playback.player->video.v); }));
  const std::string text = std::get<app::VideoState::Failed>(a.playback.player->video.v).text;
  auto screen = a.playback.screen(a.now);
  const auto& failed = std::get<app::PlayerScreen::Failed>(screen->v);
  EXPECT_EQ(failed.title, "the stream was cut off") << text;
  EXPECT_EQ(failed.message, "the server stopped sending the video part-way through — check the connection or try again");
  EXPECT_TRUE(failed.retry);
}

TEST_F(PlayerFiles, AnMp4WithoutAudioPlaysSilentlyWithItsToast) {
  ffmpeg({"-i", demo("movies/Up & Away (2020)/Up & Away (2020).mp4").string(), "-an", "-c:v", "copy",
          (media_ / "silent.mp4").string()});
  App a = signed_in();
  open(a, "odd/silent.mp4");
  ASSERT_TRUE(a.playback.player->playing()) << std::get<app::VideoState::Failed>(a.playback.player->video.v).text;
  EXPECT_TRUE(has_toast(a, "no audio track (silent playback)"));
  ASSERT_TRUE(tick_until(a, [&] { return a.playback.player->playing() && a.playback.player->playing()->frames_shown >= 3; }));
  EXPECT_FALSE(a.playback.player->playing()->has_audio());
}

// No usable sound device: the film's sound track cannot be played, which the
// toast says with its reason; the picture goes on by the wall clock.
TEST_F(PlayerFiles, AFilmWhoseSoundCannotPlaySaysWhyAndPlaysOnSilently) {
  ::setenv("SDL_AUDIODRIVER", "no-such-device", 1);
  struct Restore {
    ~Restore() { ::setenv("SDL_AUDIODRIVER", "dummy", 1); }
  } restore;
  App a = signed_in();
  open(a, "movies/Harbor Lights (2019)/Harbor Lights (2019).mkv");
  ASSERT_TRUE(a.playback.player->playing()) << std::get<app::VideoState::Failed>(a.playback.player->video.v).text;
  EXPECT_TRUE(has_toast(a, "audio failed, playing without sound (audio output failed: no default output device)"));
  EXPECT_FALSE(has_toast(a, "no audio track (silent playback)"));
  ASSERT_TRUE(tick_until(a, [&] { return a.playback.player->playing() && a.playback.player->playing()->frames_shown >= 3; }));
  EXPECT_FALSE(a.playback.player->playing()->has_audio());

  // The toast is drawn over the playing film, where the person watching sees it.
  app::AppRuntime rt(std::move(a));
  const double now = rt.app.now.seconds();
  (void)test_frame::draw(rt, 110, 36, now + 0.05);  // the toast fades in from nothing
  const auto drawn = test_frame::draw(rt, 110, 36, now + 0.1);
  ASSERT_TRUE(drawn.scene);
  std::string texts;
  bool picture = false;
  for (const auto& n : drawn.scene->nodes) {
    if (const auto* t = std::get_if<gfx::scene::node::Text>(&n)) texts += t->text + "\n";
    picture = picture || std::holds_alternative<gfx::scene::node::Image>(n);
  }
  EXPECT_TRUE(picture) << "the player screen shows the film";
  EXPECT_NE(texts.find("audio failed, playing without sound"), std::string::npos) << texts;
}

}  // namespace
}  // namespace player_files_test
