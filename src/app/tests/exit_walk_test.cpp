// How the real client ends, with the leak check on: started without a
// display it says so in one line and ends with status 1, every time; quit
// with Ctrl+Q in the terminal while an upload, an encode, a cache sync, a
// video-site import or a transcription runs (the transcription also in a
// window), every job stops within the bound, nothing half-written stays
// behind, and the status is 0; the screen goes before the jobs' wait.
#include <sys/stat.h>

#include <cstdio>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api/uploads/queue.hpp"
#include "app/jobs.hpp"
#include "http.hpp"
#include "standin.hpp"
#include "testkit/desktop.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/session_bus.hpp"
#include "testkit/speech_model.hpp"
#include "testkit/tmux.hpp"
#include "testkit/wait.hpp"
#include "signed_in_walk.hpp"
#include "walk_kit.hpp"

namespace exit_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ClientExit : public walk::SignedInWalk {
protected:
  ClientExit() : SignedInWalk("zuvfe-exit-walk") {}

  fs::path log() const { return home() / "client.log"; }

  // The signed-in client's terminal front end; the pane shows "exit status N" once it ends.
  base::Result<walk::ClientTerminal> start(const std::vector<std::pair<std::string, std::string>>& extra_env = {}) {
    const std::string command =
        walk::client_binary() + " --tui 2>" + log().string() + "; echo \"exit status $?\"; sleep 60";
    auto env = client_env();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    auto t = testkit::Tmux::start({"sh", "-c", command}, 160, 50, env);
    if (!t) return std::unexpected(t.error());
    walk::ClientTerminal term{std::move(*t)};
    term.wait_for("Continue watching");
    return term;
  }

  // Ctrl+Q, then the client's end: status 0, no job named as late, no leak.
  // Returns how long the client took to end after the keys were sent; `watch`
  // is called with the time since then while it ends.
  std::chrono::steady_clock::duration quit(
      const walk::ClientTerminal& t,
      const std::function<void(std::chrono::steady_clock::duration)>& watch = {}) {
    const pid_t pid = client_pid(t);
    EXPECT_GT(pid, 0);
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.tmux.send_keys({"C-q"}));
    EXPECT_TRUE(testkit::wait_until(
        [&] {
          if (watch) watch(std::chrono::steady_clock::now() - sent);
          return ended(pid);
        },
        120s, 5ms));
    const auto took = std::chrono::steady_clock::now() - sent;
    const std::string screen = t.wait_for("exit status ");
    const std::string err = walk::slurp(log());
    EXPECT_NE(screen.find("exit status 0"), std::string::npos) << screen << "\n" << err;
    EXPECT_EQ(err.find("did not end within"), std::string::npos) << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    return took;
  }

  // Whether the process has ended (gone, or a zombie its shell has yet to reap).
  static bool ended(pid_t pid) {
    const std::string stat = walk::slurp(fmt::format("/proc/{}/stat", pid));
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
  }

  // The client under the pane's shell.
  static pid_t client_pid(const walk::ClientTerminal& t) {
    auto shell = t.tmux.command({"display-message", "-p", "#{pane_pid}"});
    if (!shell) return -1;
    const std::string children =
        walk::slurp(fmt::format("/proc/{0}/task/{0}/children", std::atoi(shell->c_str())));
    return static_cast<pid_t>(std::atoi(children.c_str()));
  }
  // Whether the pane still shows the client's alternate screen: the terminal is not restored yet.
  static bool alternate_screen(const walk::ClientTerminal& t) {
    auto on = t.tmux.command({"display-message", "-p", "#{alternate_on}"});
    return !on || on->rfind('0', 0) != 0;
  }

  // Threads of the process with this name; threads take their starter's name, so the
  // recogniser's compute threads carry the name of the job that runs it.
  static std::size_t threads_named(pid_t pid, std::string_view name) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      std::string comm = walk::slurp(it->path() / "comm");
      while (!comm.empty() && comm.back() == '\n') comm.pop_back();
      if (comm == name) ++n;
    }
    return n;
  }

};

TEST_F(ClientExit, WithoutADisplayEveryStartEndsWithOneLineAndStatusOne) {
  // A session bus of its own, so the media controls attach and say nothing.
  auto bus = testkit::SessionBus::start();
  ASSERT_TRUE(bus) << bus.error().text();
  // A desktop session's runtime folder, as the window system libraries expect one.
  const fs::path runtime = home() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  testkit::SpawnOptions o;
  o.env = client_env();
  o.env.push_back(bus->env());
  o.env.emplace_back("XDG_RUNTIME_DIR", runtime.string());
  o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
  // Each start asks the server for its first lists at once, so the exit meets
  // their requests at every stage, the TLS library's first use included.
  for (int run = 0; run < 50; ++run) {
    auto r = testkit::run({walk::client_binary()}, 60s, o);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 1) << "start " << run << ":\n" << r->err;
    EXPECT_EQ(r->err, "zuvfe: window backend: window: event loop: no display to open a window on\n")
        << "start " << run;
    if (HasFailure()) break;
  }
}

TEST_F(ClientExit, QuitDuringAnUploadKeepsItQueued) {
  const fs::path file = home() / "Long Take (2024).mkv";
  std::ofstream(file, std::ios::binary) << std::string(40'000'000, 'z');
  ASSERT_TRUE(api::uploads::write_upload_queue(
      {api::PendingUpload{file.string(), "Long Take (2024).mkv", false, 0, 40'000'000, std::nullopt, false}}));
  // Slow chunks: the quit lands inside one.
  ASSERT_TRUE(api::testkit::add_fault(server_->base_url(), token_,
                                      R"({"path": "/api/uploads/chunk", "delay_ms": 1500, "times": -1})"));
  auto t_started = start();
  ASSERT_TRUE(t_started) << t_started.error().text();
  auto& t = *t_started;
  ASSERT_TRUE(testkit::wait_until([&] { return requests_to("/api/uploads/chunk") > 0; }, walk::patience));
  quit(t);
  const auto queue = api::uploads::load_upload_queue();
  ASSERT_EQ(queue.size(), 1u) << "the upload stays queued for the next start";
  EXPECT_EQ(queue[0].filename, "Long Take (2024).mkv");
}

TEST_F(ClientExit, QuitDuringAnEncodeLeavesNoTemporaryFile) {
  auto ffmpeg = testkit::tool("ffmpeg");
  ASSERT_TRUE(ffmpeg) << ffmpeg.error().text();
  const fs::path clip = home() / "Clip (2024).mp4";
  auto made = testkit::run({*ffmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-t", "30",
                            "-c:v", "mpeg4", clip.string()},
                           120s);
  ASSERT_TRUE(made && made->status == 0) << (made ? made->err : made.error().text());
  auto t_started = start();
  ASSERT_TRUE(t_started) << t_started.error().text();
  auto& t = *t_started;
  t.wait_for("Admin");  // the tab shows once the server has said who we are
  ASSERT_TRUE(t.ctrl_digit('8'));  // the administration page
  ASSERT_TRUE(t.click_on(t.wait_for("upload"), "upload"));
  ASSERT_TRUE(t.click_on(t.wait_for("/path/to/Title"), "/path/to/Title"));
  ASSERT_TRUE(t.tmux.send_keys({"-l", clip.string()}));
  t.wait_for("encode to AV1 + Opus before upload (recommended)");
  ASSERT_TRUE(t.click_on(t.wait_for("encode + upload"), "encode + upload"));
  t.wait_for("frames ·");
  // The encoder writes its file in the temporary folder as it goes.
  ASSERT_TRUE(testkit::wait_until([&] { return !fs::is_empty(tmp()); }, walk::patience));
  quit(t);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp())) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_TRUE(fs::exists(clip)) << "the source stays";
}

// Quit while the first track of an album is transcribed: in the terminal and
// in a window, the client's screen goes at once, within a second, while the
// recogniser is still at work (its threads still there); the recogniser then
// stops after the encoder pass or decoder step under way, within the exit's
// bound, and leaves no half-written word times behind.
TEST_F(ClientExit, QuitDuringATranscriptionLeavesNothingHalfWritten) {
  auto model = testkit::speech_test_model("window");
  ASSERT_TRUE(model) << model.error().text();
  fs::create_directories(home() / ".zuv" / "models");
  fs::copy_file(*model, home() / ".zuv" / "models" / "ggml-base.bin");
  const fs::path times = home() / ".zuv" / "word-times";
  // The track is fetched and decoded beside the word times, then transcribed.
  auto decoding = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(times, ec))
      if (e.path().filename().string().starts_with(".decode-")) return true;
    return false;
  };
  // The model loads, then the recogniser runs on compute threads of its own: the
  // transcription has started once the job is more than one thread.
  auto transcribing = [&](pid_t pid, const std::function<std::string()>& shown) {
    ASSERT_TRUE(testkit::wait_until(decoding, 2 * walk::patience, 10ms)) << shown();
    ASSERT_TRUE(testkit::wait_until([&] { return !decoding(); }, 2 * walk::patience, 10ms));
    ASSERT_TRUE(testkit::wait_until([&] { return threads_named(pid, "align-worker") >= 2; }, 2 * walk::patience, 10ms))
        << shown();
  };
  auto nothing_half_written = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(times, ec))
      EXPECT_TRUE(e.path().extension() == ".json" && !e.path().filename().string().starts_with("."))
          << "left behind: " << e.path().filename();
  };
  const auto seconds = [](std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); };
  bool tones_first = false;  // where the grid puts the spoken album, for the window's keys

  {
    SCOPED_TRACE("in the terminal");
    auto t_started = start();
    ASSERT_TRUE(t_started) << t_started.error().text();
    auto& t = *t_started;
    ASSERT_TRUE(t.ctrl_digit('5'));  // music
    const std::string albums = t.wait_for("Spoken Words");
    tones_first = albums.find("Tones") < albums.find("Spoken Words");
    ASSERT_TRUE(t.click_on(albums, "Spoken Words"));
    t.wait_for("tracks");
    ASSERT_TRUE(t.tmux.send_keys({"Enter"}));  // plays the album; word sync starts with its first track
    const pid_t pid = client_pid(t);
    ASSERT_GT(pid, 0);
    transcribing(pid, [&] { return t.tmux.capture().value_or(""); });
    if (HasFatalFailure()) return;
    // The pane leaves the client's alternate screen with the recogniser's threads still there.
    std::optional<std::chrono::steady_clock::duration> restored, stopped;
    const auto took = quit(t, [&](std::chrono::steady_clock::duration since) {
      if (!restored && !alternate_screen(t) && threads_named(pid, "align-worker") > 0) restored = since;
      if (!stopped && threads_named(pid, "align-worker") == 0) stopped = since;
    });
    ASSERT_TRUE(restored) << "the terminal was restored only once the recogniser had stopped";
    EXPECT_LT(*restored, 1s);
    EXPECT_LT(took, app::exit_bound);
    std::printf("quit during a transcription in the terminal: restored after %.3f s, the recogniser stopped after "
                "%.2f s, the client ended after %.2f s\n",
                seconds(*restored), seconds(stopped.value_or(took)), seconds(took));
    nothing_half_written();
  }

  SCOPED_TRACE("in a window");
  clear_request_log();
  auto x = testkit::Xvfb::start(1280, 800);
  ASSERT_TRUE(x) << x.error().text();
  testkit::SpawnOptions o;
  o.env = client_env();
  for (const auto& e : x->env()) o.env.push_back(e);
  o.unset_env = {"WAYLAND_DISPLAY"};
  auto client = testkit::Child::spawn({walk::client_binary(), "--cpu"}, o);
  ASSERT_TRUE(client) << client.error().text();
  auto window = x->window_of(client->pid(), walk::patience);
  ASSERT_TRUE(window) << window.error().text() << "\n" << client->err();
  ASSERT_TRUE(x->xdotool({"windowfocus", "--sync", std::to_string(*window)}));
  // Keys as a person presses them once the page shows what they act on: the album grid has
  // drawn once its covers are asked for.
  ASSERT_TRUE(x->key("ctrl+5"));
  ASSERT_TRUE(testkit::wait_until([&] { return requests_to("/cover.avif") >= 2; }, walk::patience));
  std::this_thread::sleep_for(500ms);
  if (tones_first) {
    ASSERT_TRUE(x->key("Right"));
  }
  ASSERT_TRUE(x->key("Return"));
  ASSERT_TRUE(testkit::wait_until([&] { return requests_to("/api/albums/") > 0; }, walk::patience));
  // Enter plays the selected track once the track list is drawn; pressed again until the track is asked for.
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        if (requests_to(".ogg") > 0) return true;
        (void)x->key("Return");
        return testkit::wait_until([&] { return requests_to(".ogg") > 0; }, 5s, 50ms);
      },
      walk::patience, 10ms))
      << client->err();
  const pid_t pid = client->pid();
  transcribing(pid, [&] { return client->err(); });
  if (HasFatalFailure()) return;
  // The window is gone (destroyed or unmapped) with the recogniser's threads still there.
  auto window_shown = [&] {
    auto info = x->tool({"xwininfo", "-id", std::to_string(*window)});
    return info && info->find("IsViewable") != std::string::npos;
  };
  std::optional<std::chrono::steady_clock::duration> gone, stopped;
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(x->key("ctrl+q"));
  std::optional<int> status;
  EXPECT_TRUE(testkit::wait_until(
      [&] {
        const auto since = std::chrono::steady_clock::now() - sent;
        if (!gone && !window_shown() && threads_named(pid, "align-worker") > 0) gone = since;
        if (!stopped && threads_named(pid, "align-worker") == 0) stopped = since;
        status = client->wait_for(0ms);
        return status.has_value();
      },
      120s, 5ms));
  const auto took = std::chrono::steady_clock::now() - sent;
  ASSERT_TRUE(gone) << "the window stayed until the recogniser had stopped";
  EXPECT_LT(*gone, 1s);
  EXPECT_LT(took, app::exit_bound);
  EXPECT_EQ(status, 0) << client->err();
  const std::string err = client->err();
  EXPECT_EQ(err.find("did not end within"), std::string::npos) << err;
  EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
  std::printf("quit during a transcription in a window: the window gone after %.3f s, the recogniser stopped after "
              "%.2f s, the client ended after %.2f s\n",
              seconds(*gone), seconds(stopped.value_or(took)), seconds(took));
  nothing_half_written();
}

TEST_F(ClientExit, QuitDuringACacheSyncEndsWithinTheBound) {
  // Each title of the sync takes forty seconds on the server: the stream outlasts the exit's
  // bound, so only a sync that is cancelled ends within it.
  ASSERT_TRUE(api::testkit::http_request("POST", server_->base_url() + "/__control/settings", token_,
                                         R"({"sse_delay_ms": 40000})"));
  auto t_started = start();
  ASSERT_TRUE(t_started) << t_started.error().text();
  auto& t = *t_started;
  t.wait_for("Admin");  // the tab shows once the server has said who we are
  ASSERT_TRUE(t.ctrl_digit('8'));
  ASSERT_TRUE(t.click_on(t.wait_for("sync"), "sync"));
  t.wait_for(" titles cached");  // the cache's figures have come: the form below them stands still
  ASSERT_TRUE(t.click_on(t.settled(), "start sync"));  // this year's movies
  t.wait_for("syncing movies ");
  ASSERT_TRUE(testkit::wait_until([&] { return requests_to("/api/discover/bulk-sync") > 0; }, walk::patience));
  quit(t);
}

TEST_F(ClientExit, QuitDuringAVideoSiteImportLeavesNoDownloadBehind) {
  const fs::path clips = standin::clips_dir();
  ASSERT_FALSE(clips.empty());
  standin::Site site;
  site.start(clips);
  ASSERT_NE(site.port(), 0);
  site.control(R"({"throttle": 2000})");  // the download outlasts the exit's bound
  auto t_started = start({{"ZUVFE_VIDEOSITE_BASE", site.base()}});
  ASSERT_TRUE(t_started) << t_started.error().text();
  auto& t = *t_started;
  t.wait_for("Admin");
  ASSERT_TRUE(t.ctrl_digit('8'));
  ASSERT_TRUE(t.click_on(t.wait_for("import"), "import"));
  ASSERT_TRUE(t.click_on(t.wait_for("no import running"), "paste a YouTube link or magnet link", 2));
  ASSERT_TRUE(t.tmux.send_keys({"-l", "https://youtu.be/zuvDemo0001"}));
  ASSERT_TRUE(t.tmux.send_keys({"Enter"}));
  t.wait_for("Harbor Lights - Official Trailer");
  ASSERT_TRUE(t.click_on(t.wait_for("I hold the rights to this content"), "I hold the rights to this content"));
  // The form's button: the first "import" after its rights box.
  const std::string form = t.wait_for("clear");
  const auto button = form.find("import", form.find("I hold the rights"));
  ASSERT_NE(button, std::string::npos) << form;
  ASSERT_TRUE(t.click_on_last(form.substr(0, button + 6), "import"));
  t.wait_for("downloading ");
  const fs::path staging = home() / ".zuv" / "torrent-staging";
  auto downloads = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(staging, ec))
      if (e.path().filename().string().starts_with("yt-")) names.push_back(e.path().filename().string());
    return names;
  };
  ASSERT_TRUE(testkit::wait_until([&] { return !downloads().empty(); }, walk::patience));
  quit(t);
  const auto left = downloads();
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace exit_walk_test
