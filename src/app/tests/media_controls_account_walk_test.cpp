// The desktop's media controls across a new sign-in, read through playerctl on
// a private session bus as a panel reads them. The sign-in expires while a
// track or a film plays, and the form signs in again: as another account
// (another server, or another user of the same one) nothing of the earlier
// account plays any more, and the controls read stopped with no track, as
// before anything played; as the same account what plays goes on and the
// controls keep showing it.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/accounts/records.hpp"
#include "app/app.hpp"
#include "app/runtime.hpp"
#include "app/session.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "late_results.hpp"
#include "media/audio/player.hpp"
#include "playerctl.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/session_bus.hpp"
#include "testkit/wait.hpp"
#include "ui/layout/text.hpp"

namespace media_controls_account_walk_test {

namespace {

using namespace std::chrono_literals;
using app::App;

enum class Plays { track, paused_track, film };
enum class Next { same_account, another_user, another_server };

struct Case {
  const char* name;
  Plays plays;
  Next next;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
std::string case_name(const ::testing::TestParamInfo<Case>& info) { return late::test_name(info.param.name); }

// The interface's id of no track, as playerctl prints an object path.
constexpr const char* no_track = "'/org/mpris/MediaPlayer2/TrackList/NoTrack'";

// The App signed in to a stand-in of the demo library as its administrator,
// its media controls on a bus of the test's own, drawn as the terminal draws it.
class MediaControlsAcrossSignIn : public ::testing::TestWithParam<Case> {
public:
  static void SetUpTestSuite() { ui::layout::text::use_cell_metrics(); }

  void SetUp() override {
    auto player = testkit::tool("playerctl");
    ASSERT_TRUE(player) << player.error().text();
    playerctl_ = *player;
    auto home = testkit::TempHome::create("zuvfe-controls-sign-in");
    ASSERT_TRUE(home) << home.error().text();
    home_.emplace(std::move(*home));
    auto bus = testkit::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error().text();
    bus_.emplace(std::move(*bus));
    bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    audio_env_.emplace("SDL_AUDIODRIVER", "dummy");
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto control = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(control) << control.error().text();
    control_ = *control;
    App a = App::default_();  // its media controls take the bus set above
    ASSERT_TRUE(a.playback.media_controls) << "the media controls did not attach to the test's bus";
    rt_.emplace(std::move(a));
    auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(token) << token.error().text();
    App& in = app();
    in.begin_session(app::Session::start(*in.jobs, api::Account{options_.admin_user, server_->base_url(), *token}));
    in.initial_fetches();
    ASSERT_TRUE(frames_until([](const App& a) { return a.library.movies.value() != nullptr; }))
        << "the first lists never loaded";
  }

  void TearDown() override {
    // The App and its controls go before the bus they are on.
    rt_.reset();
  }

  App& app() { return rt_->app; }

  void frame() {
    gfx::input::FrameInput in;
    in.size = {120, 44};
    in.time = (t_ += 0.05);
    (void)rt_->frame(in);
  }

  bool frames_until(const std::function<bool(const App&)>& done, std::chrono::seconds patience = 30s) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!done(rt_->app)) {
      if (std::chrono::steady_clock::now() > end) return false;
      frame();
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  void send(app::Msg msg) {
    app().update(std::move(msg));
    frame();
  }

  // playerctl's output (trimmed) for one command aimed at the client's player.
  std::string ctl(std::vector<std::string> args) { return playerctl_test::ctl(playerctl_, *bus_, std::move(args)); }

  // What a panel shows: the status, the title and the track's id.
  std::string shown() { return ctl({"metadata", "--format", "{{status}}|{{title}}|{{mpris:trackid}}"}); }

  // Frames go on while the controls are asked, until they show `want`.
  bool shows(const std::string& want) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      if (shown() == want) return true;
      for (int i = 0; i < 4; ++i) frame();
    }
    return shown() == want;
  }

  // "Counting Home" of "Spoken Words" plays.
  void play_track() {
    send(app::Msg(app::ShellMsg::Navigate{app::page::music}));
    ASSERT_TRUE(frames_until([](const App& a) { return a.library.albums.value() != nullptr; }));
    const auto& albums = *app().library.albums.value();
    const auto album =
        std::find_if(albums.begin(), albums.end(), [](const auto& a) { return a.title == "Spoken Words"; });
    ASSERT_NE(album, albums.end());
    send(app::Msg(app::MusicMsg(app::music_msg::OpenAlbum{static_cast<app::Index>(album - albums.begin())})));
    ASSERT_TRUE(frames_until([](const App& a) {
      return a.music_page.album_page && a.music_page.album_page->detail.value() != nullptr;
    }));
    const auto& tracks = app().music_page.album_page->detail.value()->tracks;
    const auto track =
        std::find_if(tracks.begin(), tracks.end(), [](const auto& t) { return t.title == "Counting Home"; });
    ASSERT_NE(track, tracks.end());
    send(app::Msg(app::MusicMsg(app::music_msg::PlayTrack{static_cast<app::Index>(track - tracks.begin())})));
    ASSERT_TRUE(frames_until([](const App& a) {
      const auto* p = a.playback.music_player();
      return p != nullptr && !p->is_paused();
    })) << "the track never played";
  }

  // The film "Harbor Lights" opens in the player and plays.
  void play_film() {
    send(app::Msg(app::ShellMsg::Navigate{app::page::movies}));
    const auto& movies = *app().library.movies.value();
    const auto movie =
        std::find_if(movies.begin(), movies.end(), [](const auto& m) { return m.title == "Harbor Lights"; });
    ASSERT_NE(movie, movies.end());
    send(app::Msg(app::MoviesMsg(app::movies_msg::Open{static_cast<app::Index>(movie - movies.begin())})));
    send(app::Msg(app::MoviesMsg(app::movies_msg::PlayFromStart{})));
    ASSERT_TRUE(frames_until([](const App& a) { return a.playback.player && a.playback.player->playing(); }))
        << "the film never played";
  }

  // The sign-in expires at the server; the next call is refused and the form comes back.
  void expire() {
    ASSERT_TRUE(api::testkit::expire_token(server_->base_url(), control_, app().session->auth.substr(7)));
    app().session->spawn_shows_fetch();
    ASSERT_TRUE(frames_until([](const App& a) { return a.login_form.has_value(); }));
  }

  // The form signs in to `server` as `user`.
  void sign_in(const std::string& server, const std::string& user, const std::string& password) {
    send(app::Msg(app::LoginMsg::Server{server}));
    send(app::Msg(app::LoginMsg::Username{user}));
    send(app::Msg(app::LoginMsg::Password{password}));
    send(app::Msg(app::LoginMsg::Submit{}));
    ASSERT_TRUE(frames_until([](const App& a) { return a.session && !a.login_form; })) << "the sign-in failed";
    ASSERT_EQ(app().session->base_url, server);
  }

protected:
  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_, second_;
  std::string control_;

private:
  std::string playerctl_;
  std::optional<testkit::TempHome> home_;
  std::optional<testkit::SessionBus> bus_;
  std::optional<testkit::ScopedEnv> bus_env_, audio_env_;
  std::optional<app::AppRuntime> rt_;
  base::Instant t_{};
};

TEST_P(MediaControlsAcrossSignIn, AnotherAccountLeavesThemStoppedWithNoTrackAndTheSameAccountKeepsWhatPlays) {
  const Case& c = GetParam();
  std::string title;
  std::string status = "Playing";
  switch (c.plays) {
    case Plays::track:
    case Plays::paused_track:
      play_track();
      title = "Counting Home";
      break;
    case Plays::film:
      play_film();
      title = "Harbor Lights";
      break;
  }
  ASSERT_FALSE(HasFatalFailure());
  if (c.plays == Plays::paused_track) {
    send(app::Msg(app::PlaybackMsg(app::playback_msg::TogglePause{})));
    status = "Paused";
  }
  // A film as short as the demo's may have ended by now; it is in the player all the same.
  const auto before = [&] {
    const std::string s = shown();
    return s.starts_with(status + "|" + title + "|") ||
           (c.plays == Plays::film && s.starts_with("Paused|" + title + "|"));
  };
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        frame();
        return before();
      },
      30s))
      << shown();

  expire();
  ASSERT_FALSE(HasFatalFailure());
  switch (c.next) {
    case Next::same_account:
      sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
      break;
    case Next::another_user: {
      auto made = api::testkit::http_request("POST", server_->base_url() + "/api/admin/register", control_,
                                             R"({"username": "bob", "password": "bob-pass"})");
      ASSERT_TRUE(made && made->status == 201) << (made ? made->body : made.error().text());
      sign_in(server_->base_url(), "bob", "bob-pass");
      break;
    }
    case Next::another_server: {
      auto s = api::testkit::DevServer::start(options_);
      ASSERT_TRUE(s) << s.error().text();
      second_.emplace(std::move(*s));
      sign_in(second_->base_url(), options_.admin_user, options_.admin_password);
      break;
    }
  }
  ASSERT_FALSE(HasFatalFailure());

  if (c.next == Next::same_account) {
    EXPECT_TRUE(testkit::wait_until(
        [&] {
          frame();
          return before();
        },
        10s))
        << "what plays is no longer shown: " << shown();
    EXPECT_TRUE(c.plays == Plays::film ? app().playback.player.has_value() : app().playback.music_player() != nullptr);
    return;
  }
  EXPECT_FALSE(app().playback.player) << "the earlier account's film is still in the player";
  EXPECT_EQ(app().playback.music_player(), nullptr) << "the earlier account's track still plays";
  EXPECT_TRUE(shows(fmt::format("Stopped||{}", no_track))) << shown();
  // Nothing changes that while the App runs on.
  for (int i = 0; i < 40; ++i) frame();
  EXPECT_EQ(shown(), fmt::format("Stopped||{}", no_track));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaControlsAcrossSignIn,
    ::testing::Values(Case{"a track playing then another server", Plays::track, Next::another_server},
                      Case{"a paused track then another user", Plays::paused_track, Next::another_user},
                      Case{"a film then another server", Plays::film, Next::another_server},
                      Case{"a track playing then the same account", Plays::track, Next::same_account},
                      Case{"a film then the same account", Plays::film, Next::same_account}),
    case_name);

}  // namespace
}  // namespace media_controls_account_walk_test
