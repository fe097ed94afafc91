// Movies and episodes played in the client's window as a person does it:
// signed in, a page, Enter, then keys, clicks on elements by their ids and the
// desktop's media-player client (playerctl on a private session bus). Each
// page and the player's controls are read from the texts the window draws;
// audio goes to SDL's disk driver; the picture is checked on screenshots kept
// as artefacts; the player's debug log tells its frame counts, seeks and the
// seek indicator.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/playback/video_player.hpp"
#include "devserver.hpp"
#include "http.hpp"
#include "testkit/desktop.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/session_bus.hpp"
#include "testkit/wait.hpp"
#include "ui/element/id.hpp"
#include "walk_kit.hpp"

namespace player_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path artefacts() { return walk::artefacts("player"); }

constexpr double clip_secs = 30.0;

// Share of pixels in the box that are not near black.
double lit_share(const testkit::Xvfb::Image& image, int x0, int y0, int x1, int y1) {
  std::size_t lit = 0, all = 0;
  for (int y = y0; y < y1; y += 2)
    for (int x = x0; x < x1; x += 2) {
      const std::uint32_t p = image.pixel(x, y);
      const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
      lit += r + g + b > 90 ? 1 : 0;
      ++all;
    }
  return all ? static_cast<double>(lit) / static_cast<double>(all) : 0;
}

base::Result<std::string> run(std::vector<std::string> argv, const testkit::SpawnOptions& options) {
  auto child = testkit::Child::spawn(std::move(argv), options);
  if (!child) return std::unexpected(child.error());
  const auto status = child->wait_for(60s);
  if (status != 0) return base::fail("status {}: {}", status.value_or(-1), child->err());
  return child->out();
}

// The frame counts the player logs when it closes, in the order of the closes.
struct Counts {
  long shown = 0, late = 0, starved = 0, skips = 0, out_of_order = 0;
};
std::vector<Counts> closes(const std::string& log) {
  std::vector<Counts> out;
  static const std::regex re(
      R"re("message":"video player closed".*"frames_shown":(\d+).*"late_frames":(\d+).*"late_starved":(\d+).*"out_of_order":(\d+).*"skips":(\d+))re");
  for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it)
    out.push_back({std::stol((*it)[1]), std::stol((*it)[2]), std::stol((*it)[3]), std::stol((*it)[5]),
                   std::stol((*it)[4])});
  return out;
}

// Late frames are the player's fault unless a starved machine made them late: the frame loop did not run in
// time, or the decoder had not delivered the frame when it fell due. Those are counted but not held against it.
void expect_on_time(const Counts& c, const char* when) {
  ::testing::Test::RecordProperty("late_frames", static_cast<int>(c.late));
  ::testing::Test::RecordProperty("late_starved", static_cast<int>(c.starved));
  EXPECT_EQ(c.late - c.starved, 0) << "a frame was shown more than 0.2 s after its time " << when << " (" << c.late
                                   << " late, " << c.starved << " of them while the machine starved the player)";
}

// The seeks the player logs: where the clock went and what the indicator shows.
struct Seek {
  long target_ms = 0, indicator_ms = 0;
  bool paused = false;
};
std::vector<Seek> seeks(const std::string& log) {
  std::vector<Seek> out;
  static const std::regex re(
      R"re("message":"video seek".*"indicator_ms":(-?\d+).*"paused":(true|false).*"target_ms":(\d+))re");
  for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it)
    out.push_back({std::stol((*it)[3]), std::stol((*it)[1]), (*it)[2] == "true"});
  return out;
}

class PlayerWalk : public ::testing::Test {
protected:
  void SetUp() override {
    auto s = api::testkit::DevServer::start(options_);
    ASSERT_TRUE(s) << s.error().text();
    server_.emplace(std::move(*s));
    auto h = testkit::TempDir::create("zuvfe-player-walk");
    ASSERT_TRUE(h) << h.error().text();
    home_.emplace(std::move(*h));
    home_path_ = home_->path();
    // Every demo movie and episode becomes a 30 s AV1 + Opus clip with a moving picture and a 440 Hz tone,
    // long enough for seeks of 10 s both ways.
    const fs::path clip = fs::path(home()) / "clip.mkv";
    const std::string secs = std::to_string(static_cast<int>(clip_length_));
    auto made = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "testsrc2=size=320x180:rate=24:duration=" + secs, "-f", "lavfi", "-i",
                     "sine=frequency=440:duration=" + secs + ":sample_rate=48000", "-c:v", "libsvtav1", "-preset",
                     "12", "-g", "48", "-c:a", "libopus", "-b:a", "64k", clip.string()},
                    {});
    ASSERT_TRUE(made) << "ffmpeg is needed: " << made.error().text();
    const fs::path media = fs::path(server_->data_dir()) / "media";
    for (const char* area : {"movies", "shows"})
      for (auto& entry : fs::recursive_directory_iterator(media / area)) {
        const auto ext = entry.path().extension();
        if (ext == ".mkv") fs::copy_file(clip, entry.path(), fs::copy_options::overwrite_existing);
        if (ext == ".mp4") {
          auto r = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", clip.string(), "-c", "copy",
                        entry.path().string()},
                       {});
          ASSERT_TRUE(r) << r.error().text();
        }
      }
    // The library reports the clips' length.
    auto set = run({"/usr/bin/python3", "-c",
                    "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                    "c.execute('UPDATE movies SET duration_ms=?', (int(sys.argv[2]),)); c.commit()",
                    (fs::path(server_->data_dir()) / "library.sqlite").string(),
                    std::to_string(static_cast<int>(clip_length_ * 1000))},
                   {});
    ASSERT_TRUE(set) << set.error().text();
  }

  // The client's log is kept beside the screenshots.
  void TearDown() override {
    w_.reset();
    if (!err_) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::ofstream(artefacts() / (std::string(info->name()) + ".log")) << err_->text();
    err_.reset();
  }

  void start_bus() {
    auto bus = testkit::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error().text();
    bus_.emplace(std::move(*bus));
    bus_address_ = bus_->address();
  }

  // The client's window; its standard error, the debug log included, goes to a file read as the walk goes.
  void start_client(walk::WindowInProcess::Env env, walk::WindowInProcess::FrameHook on_frame = {}) {
    env.insert(env.begin(), {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", audio_file()}});
    if (!err_) {
      auto e = walk::StandardError::to(fs::path(home()) / log_name_);
      ASSERT_TRUE(e) << e.error().text();
      err_.emplace(std::move(*e));
    }
    auto w = walk::WindowInProcess::start(home(), env, std::move(on_frame));
    ASSERT_TRUE(w) << w.error().text();
    w_ = std::move(*w);
  }
  std::string err() const { return err_ ? err_->text() : std::string(); }

  // Waits until some run holds `text`; on failure the message shows the frame.
  void see(std::string_view text, std::chrono::milliseconds timeout = walk::patience) {
    auto r = w_->wait_contains(text, timeout);
    ASSERT_TRUE(r) << r.error().text();
  }
  // Waits until a run holding `text` has been drawn at some point: the seek indicator comes and goes.
  void seen(std::string_view text) {
    EXPECT_TRUE(w_->wait_for([&](const walk::Frame& f) {
      return std::any_of(f.ever.begin(), f.ever.end(), [&](const auto& t) { return t.find(text) != std::string::npos; });
    })) << "\"" << text << "\" was never drawn; the window shows:\n" << w_->frame().dump();
  }
  void key(std::string_view k) { ASSERT_TRUE(w_->key(k)); }
  void click(std::uint64_t id) {
    auto r = w_->click(id);
    ASSERT_TRUE(r) << r.error().text();
  }
  void keep(const std::string& name) { EXPECT_TRUE(w_->keep(artefacts() / (name + ".png"))); }
  // Ctrl+Q ends the window's loop without a failure.
  void quit() {
    key("ctrl+q");
    EXPECT_TRUE(w_->wait_closed()) << "the window stayed open";
    EXPECT_EQ(w_->error(), "");
  }

  void sign_in() {
    auto in = w_->sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(in) << in.error().text();
    in = walk::wait_signed_in(home(), server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(in) << in.error().text();
    see("Continue watching");
  }

  // The video player's controls show `title` in play; they hide a few seconds after it opens.
  void playing(std::string_view title) {
    EXPECT_TRUE(w_->wait_for([&](const walk::Frame& f) { return f.contains(title) && f.contains("playing"); }))
        << "\"" << title << "\" is not shown playing; the window shows:\n" << w_->frame().dump();
  }

  // Movies, once the library holds the own clip, its card (the third by title) and its page.
  void open_own_clip() {
    key("ctrl+3");
    see("Movies (4)");
    key("Right");
    key("Right");
    key("Return");
    see("My Holiday");
  }

  // A picture is drawn inside the element with this id.
  static bool pictured(const walk::Frame& f, std::uint64_t id) {
    const auto box = f.boxes.find(id);
    if (box == f.boxes.end()) return false;
    const gfx::Rect& b = box->second;
    return std::any_of(f.images.begin(), f.images.end(), [&](const gfx::Rect& r) {
      return r.x < b.x + b.w && b.x < r.x + r.w && r.y < b.y + b.h && b.y < r.y + r.h;
    });
  }

  // A page by its shortcut (which reads `page`), then Enter on the first entry (which reads `entry`) and Enter
  // on what it opens.
  void play_first(const char* shortcut, std::string_view page, std::string_view entry) {
    key(shortcut);
    see(page);
    key("Return");
    see(entry);
    key("Return");
  }

  base::Result<std::string> playerctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"playerctl", "-p", "zuv"});
    testkit::SpawnOptions o;
    o.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_address_);
    auto out = run(args, o);
    if (out) {
      while (!out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
    }
    return out;
  }

  std::string ctl(std::vector<std::string> args) {
    auto r = playerctl(std::move(args));
    return r ? *r : "(" + r.error().text() + ")";
  }

  double position() {
    auto p = playerctl({"position"});
    return p && !p->empty() ? std::stod(*p) : -1;
  }

  bool wait_status(const std::string& want, std::chrono::milliseconds limit = walk::patience) {
    return testkit::wait_until([&] { return ctl({"status"}) == want; }, limit);
  }

  // Waits until the reported position lies in [lo, hi]; the controls hear of it about once a second.
  bool wait_position(double lo, double hi, std::chrono::milliseconds limit = walk::patience) {
    return testkit::wait_until(
        [&] {
          const double p = position();
          return p >= lo && p <= hi;
        },
        limit, 100ms);
  }

  const std::string& home() const { return home_path_; }
  std::string audio_file() const { return home() + "/audio.raw"; }

  // The disk driver's file holds more than silence (past `from` bytes; a device opened again starts the file
  // over, and then from its start).
  bool sounded(std::uintmax_t from = 0) const {
    std::error_code ec;
    const auto size = fs::file_size(audio_file(), ec);
    if (ec) return false;
    std::ifstream in(audio_file(), std::ios::binary);
    if (size >= from) in.seekg(static_cast<std::streamoff>(from / 4 * 4));
    float v = 0;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
      if (std::fabs(v) > 0.01f) return true;
    return false;
  }
  std::uintmax_t audio_written() const {
    std::error_code ec;
    const auto size = fs::file_size(audio_file(), ec);
    return ec ? 0 : size;
  }

  double clip_length_ = clip_secs;  // of every demo movie and episode, in seconds
  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempDir> home_;
  std::string home_path_;
  std::string log_name_ = "client.log";
  std::optional<testkit::SessionBus> bus_;
  // The player's debug log (frame counts, seeks, the indicator) goes to the standard error.
  testkit::ScopedEnv log_level_{"LOG_LEVEL", "debug"};
  std::optional<walk::StandardError> err_;
  std::unique_ptr<walk::WindowInProcess> w_;
  std::string bus_address_;
};

// A process opens one window in its life: each walk is a suite of its own.
class PlayerSeekWalk : public PlayerWalk {};
class PlayerNoBusWalk : public PlayerWalk {};
class OwnClipWalk : public PlayerWalk {};
class PlayerQueueWalk : public PlayerWalk {};
class PlayerEndWalk : public PlayerWalk {
protected:
  PlayerEndWalk() { clip_length_ = 8; }
};

TEST_F(PlayerWalk, AMoviePlaysFiveSecondsInOrderWithItsPictureAndSound) {
  start_bus();
  start_client({{"DBUS_SESSION_BUS_ADDRESS", bus_address_}});
  if (HasFatalFailure()) return;
  sign_in();
  play_first("ctrl+3", "Movies (3)", "Directed by");
  playing("Amélie Street");
  ASSERT_TRUE(wait_status("Playing")) << err();
  // The controls show the movie with the library's length.
  auto meta = playerctl({"metadata", "--format", "{{title}}|{{mpris:length}}"});
  ASSERT_TRUE(meta) << meta.error().text();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*meta, m, std::regex(R"((.+)\|([0-9]+))"))) << *meta;
  EXPECT_EQ(m[1], "Amélie Street");
  EXPECT_EQ(std::stol(m[2]), static_cast<long>(clip_secs * 1e6));
  // Five seconds of the clip play (from where the demo's progress left it).
  const double start = position();
  ASSERT_GE(start, 0.0);
  ASSERT_LT(start, clip_secs - 8);
  ASSERT_TRUE(wait_position(start + 5, clip_secs)) << err();
  auto shot = w_->screenshot();
  ASSERT_TRUE(shot);
  keep("playing");
  // The 16:9 clip fills the window's width; its middle is a decoded, coloured picture.
  const int w = shot->width, h = shot->height;
  EXPECT_GT(walk::colours(*shot, w / 4, h / 4, 3 * w / 4, 3 * h / 4), 20u);
  EXPECT_GT(lit_share(*shot, w / 4, h / 4, 3 * w / 4, 3 * h / 4), 0.6) << "the picture is not black";
  // Stop closes the player: the movie's page again.
  ASSERT_TRUE(playerctl({"stop"}));
  ASSERT_TRUE(wait_status("Stopped"));
  see("Directed by");
  ASSERT_TRUE(testkit::wait_until([&] { return closes(err()).size() == 1; }, walk::patience)) << err();
  const Counts c = closes(err())[0];
  EXPECT_GE(c.shown, 5 * 24 - 6) << "about every frame of five seconds was presented";
  EXPECT_EQ(c.out_of_order, 0) << "frames were presented in order";
  EXPECT_EQ(c.skips, 0) << "the picture never fell two seconds behind";
  expect_on_time(c, "while it played");
  quit();

  // The disk driver's file holds the clip's tone: loud enough, and 440 Hz.
  std::ifstream in(audio_file(), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  const std::size_t n = bytes.size() / 4;
  ASSERT_GT(n, 48000u * 5) << "five seconds of sound were written";
  std::vector<float> samples(n);
  std::memcpy(samples.data(), bytes.data(), n * 4);
  double sum = 0;
  std::size_t rising = 0, voiced = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += double(samples[i]) * samples[i];
    if (i > 0 && samples[i - 1] < 0 && samples[i] >= 0) ++rising;
    if (std::fabs(samples[i]) > 0.01f) ++voiced;
  }
  const double rms = std::sqrt(sum / double(n));
  EXPECT_GT(rms, 0.05) << "not silence";
  // The tone is mono at 48 kHz: one rising zero crossing per period.
  ASSERT_GT(voiced, 48000u * 4);
  EXPECT_NEAR(double(rising) * 48000.0 / double(n), 440.0, 440.0 * 0.2) << "rms " << rms;
}

TEST_F(PlayerSeekWalk, PauseSeeksAndTheIndicatorByKeysAndMediaControls) {
  start_bus();
  start_client({{"DBUS_SESSION_BUS_ADDRESS", bus_address_}});
  if (HasFatalFailure()) return;
  sign_in();
  play_first("ctrl+3", "Movies (3)", "Directed by");
  playing("Amélie Street");
  ASSERT_TRUE(wait_status("Playing")) << err();
  ASSERT_TRUE(wait_position(2.0, clip_secs));

  // Pause by key: the controls see it, the overlay says so and the clock stands still.
  key("space");
  ASSERT_TRUE(wait_status("Paused"));
  see("paused");
  // Paused, the device still plays out its last hand-over, and the controls hear of the place about once a
  // second: the clock is read once both have settled.
  std::this_thread::sleep_for(1200ms);
  const double paused_at = position();
  std::this_thread::sleep_for(1500ms);
  EXPECT_NEAR(position(), paused_at, 0.05);

  // Two seeks forward by key within a second while paused: the indicator adds them up, the clock moves by
  // 20 s, playback stays paused. Both keys go in one press of the tool, so they come within the second
  // however slowly a loaded machine starts it.
  key("Right Right");
  seen("+20s");
  keep("seek-indicator");
  ASSERT_TRUE(testkit::wait_until([&] { return seeks(err()).size() == 2; }, walk::patience)) << err();
  auto log = seeks(err());
  EXPECT_EQ(log[1].indicator_ms, 20'000);
  EXPECT_TRUE(log[1].paused);
  EXPECT_NEAR(log[1].target_ms / 1000.0, paused_at + 20, 0.3);
  EXPECT_TRUE(wait_position(paused_at + 19.7, paused_at + 20.3)) << position();
  EXPECT_EQ(ctl({"status"}), "Paused");

  // Playing on goes from the new place, not the old one.
  ASSERT_TRUE(playerctl({"play-pause"}));
  ASSERT_TRUE(wait_status("Playing"));
  const double forward = paused_at + 20;
  ASSERT_TRUE(wait_position(forward + 1, forward + 4)) << position();

  // Back 10 s from the media controls while playing: the clock goes back and stays there (it is not pulled
  // forward again to where the sound was); a seek more than a second later starts a new indicator.
  const double before_back = position();
  ASSERT_TRUE(playerctl({"position", "10-"}));
  seen("-10s");
  ASSERT_TRUE(testkit::wait_until([&] { return seeks(err()).size() == 3; }, walk::patience)) << err();
  log = seeks(err());
  EXPECT_EQ(log[2].indicator_ms, -10'000);
  EXPECT_FALSE(log[2].paused);
  EXPECT_NEAR(log[2].target_ms / 1000.0, before_back - 10, 1.5);
  ASSERT_TRUE(wait_position(before_back - 10, before_back - 7)) << position();
  ASSERT_TRUE(wait_position(before_back - 8, before_back - 5)) << position();

  // Forward then back within a second cancel out on the indicator.
  key("Right Left");
  ASSERT_TRUE(testkit::wait_until([&] { return seeks(err()).size() == 5; }, walk::patience)) << err();
  log = seeks(err());
  EXPECT_EQ(log[3].indicator_ms, 10'000);
  EXPECT_EQ(log[4].indicator_ms, 0) << "no indicator left";

  // A position from the media controls jumps there without touching the indicator.
  ASSERT_TRUE(playerctl({"position", "3"}));
  ASSERT_TRUE(testkit::wait_until([&] { return seeks(err()).size() == 6; }, walk::patience)) << err();
  EXPECT_EQ(seeks(err())[5].target_ms, 3000);
  ASSERT_TRUE(wait_position(3.0, 5.5)) << position();

  // Stop closes the player; the seeks left no frame shown out of order and no resynchronisation.
  ASSERT_TRUE(playerctl({"stop"}));
  see("Directed by");
  ASSERT_TRUE(testkit::wait_until([&] { return closes(err()).size() == 1; }, walk::patience)) << err();
  const Counts c = closes(err())[0];
  EXPECT_EQ(c.out_of_order, 0);
  EXPECT_EQ(c.skips, 0) << "a seek was pulled back to where the sound had been";
  expect_on_time(c, "at the start or after a seek");
  quit();
}

TEST_F(PlayerNoBusWalk, WithoutASessionBusOneLineSaysSoAndAMoviePlays) {
  start_client({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home() + "/no-bus"}});
  if (HasFatalFailure()) return;
  sign_in();
  play_first("ctrl+3", "Movies (3)", "Directed by");
  // It plays: the sound starts with the first picture, and the log tells of frames shown when the player closes.
  playing("Amélie Street");
  ASSERT_TRUE(testkit::wait_until([&] { return sounded(); }, walk::patience)) << err();
  key("Escape");
  see("Directed by");
  ASSERT_TRUE(testkit::wait_until([&] { return closes(err()).size() == 1; }, walk::patience)) << err();
  EXPECT_GT(closes(err())[0].shown, 0);
  const std::string log = err();
  std::size_t lines = 0;
  for (std::size_t at = log.find("zuvfe: media controls unavailable: "); at != std::string::npos;
       at = log.find("zuvfe: media controls unavailable: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_EQ(log.find("media controls attach failed"), std::string::npos) << log;
  quit();
}

// A person's own 60 s clip, uploaded from the administration page: its card
// shows no picture, as it has none. Played a little, sought ahead, played on
// into its last part and left; the next start remembers it: its card is in
// "Continue watching", "Resume" is within 5 s of where it was left and plays
// on from there with the clip's own length of 1:00, and played out to its end
// it leaves "Continue watching"; the statistics count the play.
TEST_F(OwnClipWalk, AnOwnClipIsRememberedWhereItWasLeft) {
  const fs::path clip = fs::path(home()) / "My Holiday (2024).mkv";
  auto made = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc2=size=320x180:rate=24:duration=60", "-f", "lavfi", "-i",
                   "sine=frequency=330:duration=60:sample_rate=48000", "-vf", "noise=alls=30:allf=t", "-c:v",
                   "libsvtav1", "-preset", "12", "-crf", "40", "-g", "48", "-c:a", "libopus", "-b:a", "64k",
                   clip.string()},
                  {});
  ASSERT_TRUE(made) << made.error().text();
  auto token = api::testkit::sign_in(server_->base_url(), options_.admin_user, options_.admin_password);
  ASSERT_TRUE(token) << token.error().text();
  auto server_json = [&](const std::string& path) {
    auto r = api::testkit::http_request("GET", server_->base_url() + path, *token);
    return r ? r->body : std::string();
  };
  const std::string stats_before = server_json("/api/stats?type=movie");

  start_bus();
  start_client({{"DBUS_SESSION_BUS_ADDRESS", bus_address_}});
  if (HasFatalFailure()) return;
  sign_in();
  // The upload form of the administration page: the file's path, then upload. Its tab shows once the server
  // has said who we are; the shortcut does nothing before.
  see("Admin");
  key("ctrl+8");
  see("add user");
  click(ui::element::key_id(std::string_view("admin-sections"), std::string_view("tab"), std::string_view("upload")));
  see("upload media");
  click(ui::element::key_id(std::string_view("upload-path")));
  ASSERT_TRUE(w_->type(clip.string()));
  // The ingest name follows the path, and the probe finds the clip is AV1 already.
  see("My Holiday (2024).mkv");
  see("already AV1 — uploads as-is");
  keep("own-clip-upload-form");
  click(ui::element::key_id(std::string_view("upload-start")));
  see("✓ upload complete — ingestion queued", 2 * walk::patience);
  ASSERT_TRUE(testkit::wait_until([&] { return server_json("/api/movies").find("My Holiday") != std::string::npos; },
                                  2 * walk::patience))
      << err();
  // The clip's own length (its sound runs a few milliseconds past the minute).
  const std::regex length(R"re("title":"My Holiday".*?"duration_ms":(\d+))re");
  std::smatch filed;
  const std::string movies = server_json("/api/movies");
  ASSERT_TRUE(std::regex_search(movies, filed, length)) << movies;
  EXPECT_NEAR(std::stod(filed[1]), 60'000, 100) << movies;

  // Movies, once the library has reloaded with it (8 s after an upload): the demo movies' cards show their
  // posters, the own clip's card none (it shows the placeholder), however long it is given.
  {
    key("ctrl+3");
    see("Movies (4)");
    const auto own = ui::element::key_id(std::string_view("card"), std::string_view("My Holiday"), std::string_view("2024"));
    const auto demo =
        ui::element::key_id(std::string_view("card"), std::string_view("Harbor Lights"), std::string_view("2019"));
    ASSERT_TRUE(w_->wait_for([&](const walk::Frame& f) { return pictured(f, demo) && f.boxes.contains(own); }))
        << w_->frame().dump();
    EXPECT_FALSE(w_->wait_for([&](const walk::Frame& f) { return pictured(f, own); }, 5s))
        << "the own clip's card shows a picture it does not have";
    keep("own-clip-card");
  }
  // Its card, its page; it plays, is sought ahead by 10 s and plays on into its last part, where it is left.
  open_own_clip();
  if (HasFatalFailure()) return;
  keep("own-clip-page");
  key("Return");
  playing("My Holiday");
  ASSERT_TRUE(wait_status("Playing")) << err();
  EXPECT_EQ(ctl({"metadata", "title"}), "My Holiday");
  ASSERT_TRUE(wait_position(1.0, 10)) << err();
  key("Right");
  ASSERT_TRUE(wait_position(11.0, 25)) << position();
  ASSERT_TRUE(wait_position(44.0, 52, 2 * walk::patience)) << err();
  const double stop = position();
  key("Escape");  // back to the movie's page
  EXPECT_TRUE(w_->wait_for([](const walk::Frame& f) { return f.contains("My Holiday") && !f.contains("playing"); }))
      << w_->frame().dump();
  quit();

  // The next start: "Continue watching" holds the clip near where it was left.
  const std::string watching = server_json("/api/activity/continue-watching");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(watching, m, std::regex(R"re("media_id":\d+,"title":"My Holiday".*?"position_ms":(\d+),"duration_ms":(\d+))re")))
      << watching;
  EXPECT_NEAR(std::stod(m[1]) / 1000.0, stop, 5.0) << watching;
  EXPECT_EQ(m[2], filed[1]);
  // The client starts again in a process of its own (a process opens one window in its life), which reads
  // the clip on home and its page and plays it on.
  testkit::SpawnOptions spawn;
  spawn.env = {{"ZUVFE_WALK_HOME", home()},
               {"ZUVFE_WALK_BUS", bus_address_},
               {"ZUVFE_WALK_RESUME_MS", m[1].str()},
               {"ZUVFE_WALK_STOP_MS", std::to_string(static_cast<long>(stop * 1000))},
               {"ZUVFE_WALK_LENGTH_MS", filed[1].str()}};
  auto next = testkit::Child::spawn({fs::read_symlink("/proc/self/exe").string(),
                                     "--gtest_filter=DISABLED_OwnClipNextStart.*", "--gtest_also_run_disabled_tests"},
                                    spawn);
  ASSERT_TRUE(next) << next.error().text();
  const auto status = next->wait_for(std::chrono::minutes(4));
  ASSERT_TRUE(status) << "the next start did not end\n" << next->out() << next->err();
  EXPECT_EQ(*status, 0) << next->out() << next->err();
  EXPECT_NE(next->out().find("[  PASSED  ] 1 test"), std::string::npos) << next->out();

  // The statistics count the play.
  const std::regex plays(R"re("plays":(\d+))re");
  std::smatch before, after;
  const std::string stats_after = server_json("/api/stats?type=movie");
  ASSERT_TRUE(std::regex_search(stats_before, before, plays)) << stats_before;
  ASSERT_TRUE(std::regex_search(stats_after, after, plays)) << stats_after;
  EXPECT_EQ(std::stoi(after[1]), std::stoi(before[1]) + 1) << stats_after;
}

// The own clip's next start, run by the walk above in a process of its own
// with the walk's home, session bus, where it was left, and the place and
// length the server holds: the clip's card on home, "Resume" on its page near
// where it was left, which plays on from there with the length 1:00 to the
// end, after which the page offers to play it and home no longer lists it;
// and the statistics page.
class DISABLED_OwnClipNextStart : public PlayerWalk {
protected:
  void SetUp() override {
    const char* home = std::getenv("ZUVFE_WALK_HOME");
    const char* bus = std::getenv("ZUVFE_WALK_BUS");
    ASSERT_TRUE(home && bus) << "started by OwnClipWalk";
    home_path_ = home;
    bus_address_ = bus;
    log_name_ = "client-next.log";
  }
};

TEST_F(DISABLED_OwnClipNextStart, ResumesTheClipWhereItWasLeft) {
  const char* resume_ms = std::getenv("ZUVFE_WALK_RESUME_MS");
  const char* length_ms = std::getenv("ZUVFE_WALK_LENGTH_MS");
  const char* stop_ms = std::getenv("ZUVFE_WALK_STOP_MS");
  ASSERT_TRUE(resume_ms && length_ms && stop_ms) << "started by OwnClipWalk";
  const double resume = std::stod(resume_ms) / 1000.0;
  const double stop = std::stod(stop_ms) / 1000.0;
  start_client({{"DBUS_SESSION_BUS_ADDRESS", bus_address_}});
  if (HasFatalFailure()) return;
  see("Continue watching");
  see("My Holiday");
  keep("own-clip-continue-watching");
  // Its page offers "Resume" near where it was left, which plays on from there; the controls show the length, 1:00.
  open_own_clip();
  if (HasFatalFailure()) return;
  see("Resume 0:");
  keep("own-clip-resume");
  {
    const walk::Frame f = w_->frame();
    const std::regex offered(R"(Resume (\d+):(\d\d))");
    std::smatch at;
    const auto text = std::find_if(f.texts.begin(), f.texts.end(),
                                   [&](const std::string& t) { return std::regex_search(t, at, offered); });
    ASSERT_NE(text, f.texts.end()) << f.dump();
    EXPECT_NEAR(std::stoi(at[1]) * 60 + std::stoi(at[2]), stop, 5.0) << "left at " << stop << " s";
  }
  key("Return");
  playing("My Holiday");
  ASSERT_TRUE(wait_status("Playing")) << err();
  EXPECT_TRUE(wait_position(resume - 0.5, resume + 3)) << position();
  EXPECT_EQ(ctl({"metadata", "mpris:length"}), std::string(length_ms) + "000");
  key("space");
  ASSERT_TRUE(wait_status("Paused"));
  see("paused");
  see(" / 1:00");
  keep("own-clip-resumed");
  key("Escape");
  see("Resume 0:");
  // Resumed again and played out: it is watched, so its page offers to play it and home's "Continue
  // watching" lists the others but not it.
  key("Return");
  playing("My Holiday");
  ASSERT_TRUE(wait_status("Playing")) << err();
  ASSERT_TRUE(wait_position(59.0, 61.0, 2 * walk::patience)) << position();
  key("Escape");
  EXPECT_TRUE(w_->wait_for([](const walk::Frame& f) { return f.has("Play") && !f.contains("Resume"); }))
      << w_->frame().dump();
  keep("own-clip-watched");
  key("ctrl+1");
  const auto card = [](std::string_view title, const std::string& progress) {
    return ui::element::key_id(std::string_view("card"), title, std::string_view(progress));
  };
  EXPECT_TRUE(w_->wait_for([&](const walk::Frame& f) {
    if (!f.boxes.contains(card("Harbor Lights", "40%"))) return false;
    for (int percent = 0; percent <= 100; ++percent)
      if (f.boxes.contains(card("My Holiday", std::to_string(percent) + "%"))) return false;
    return true;
  })) << w_->frame().dump();
  keep("own-clip-home");
  key("ctrl+6");
  see("movie hours");
  keep("own-clip-statistics");
  quit();
}

TEST_F(PlayerQueueWalk, NextAndPreviousFollowEpisodesAndTheMusicQueue) {
  start_bus();
  start_client({{"DBUS_SESSION_BUS_ADDRESS", bus_address_}});
  if (HasFatalFailure()) return;
  sign_in();
  auto title = [&] { return ctl({"metadata", "title"}); };

  // The show's first episode: next plays the following one, previous does nothing.
  key("ctrl+4");
  see("Shows (1)");
  key("Return");
  see("Season 1");
  see("E01 · Clocking In");
  key("Up");
  key("Up");
  key("Return");
  playing("Clocking In S01E01");
  ASSERT_TRUE(wait_status("Playing")) << err();
  const std::string first = title();
  ASSERT_TRUE(first.ends_with(" S01E01")) << first;
  ASSERT_TRUE(playerctl({"previous"}));
  ASSERT_TRUE(wait_position(1.0, clip_secs));
  EXPECT_EQ(title(), first);
  EXPECT_EQ(ctl({"status"}), "Playing");
  ASSERT_TRUE(playerctl({"next"}));
  ASSERT_TRUE(testkit::wait_until([&] { return title().ends_with(" S01E02"); }, walk::patience)) << title();
  playing(title());
  ASSERT_TRUE(wait_status("Playing")) << err();
  ASSERT_TRUE(playerctl({"stop"}));
  ASSERT_TRUE(wait_status("Stopped"));
  see("Season 1");

  // An album: the controls show the track with its artist, album and length; play-pause, next and previous
  // move through the queue; previous on the first track stops.
  play_first("ctrl+5", "albums (2)", "tracks");
  ASSERT_TRUE(wait_status("Playing")) << err();
  auto meta = playerctl({"metadata", "--format", "{{title}}|{{artist}}|{{album}}|{{mpris:length}}"});
  ASSERT_TRUE(meta) << meta.error().text();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*meta, m, std::regex(R"(([^|]+)\|([^|]+)\|([^|]+)\|([0-9]+))"))) << *meta;
  RecordProperty("track", *meta);
  const std::string track = m[1], artist = m[2], album = m[3];
  EXPECT_GT(std::stol(m[4]), 1'000'000) << "a length in microseconds";
  see(track);
  ASSERT_TRUE(playerctl({"play-pause"}));
  ASSERT_TRUE(wait_status("Paused"));
  ASSERT_TRUE(playerctl({"play-pause"}));
  ASSERT_TRUE(wait_status("Playing"));
  ASSERT_TRUE(playerctl({"next"}));
  ASSERT_TRUE(testkit::wait_until([&] { return title() != track; }, walk::patience));
  const std::string second = title();
  see(second);
  EXPECT_EQ(ctl({"metadata", "artist"}), artist);
  EXPECT_EQ(ctl({"metadata", "album"}), album);
  ASSERT_TRUE(wait_status("Playing"));
  ASSERT_TRUE(playerctl({"previous"}));
  ASSERT_TRUE(testkit::wait_until([&] { return title() == track; }, walk::patience)) << title() << " after " << second;
  ASSERT_TRUE(wait_status("Playing"));
  ASSERT_TRUE(playerctl({"previous"}));
  EXPECT_TRUE(wait_status("Stopped")) << "previous on the first track stops";
  quit();
}

// What the player holds, read on the window's thread after each frame.
struct Held {
  std::uint64_t epoch = 0;
  bool playing = false, ended = false, paused = false, sound = false, picture = false;
  std::uint64_t clock_ms = 0;
  // The controls' hidings so far, and at the last one how long after the activity it came by the
  // application's own clock (a key reads the clock of the step before it, so the wall clock cannot tell).
  int hides = 0;
  double hid_after_s = -1;
};

// A movie of 8 s with its sound played to its end: the last picture stays, it is not paused, its time reads
// the clock as it runs on, and its controls hide 4 s after they were shown; Play pauses it where it stands and
// plays it on; a seek back on the seek bar opens it again there, and it plays from there with its sound.
TEST_F(PlayerEndWalk, AFilmPlayedToItsEndKeepsItsPictureAndASeekBackPlaysItWithSound) {
  std::mutex held_mutex;
  Held held;
  bool chrome_shown = false;
  auto now_held = [&] {
    std::lock_guard lock(held_mutex);
    return held;
  };
  start_bus();
  start_client({{"DBUS_SESSION_BUS_ADDRESS", bus_address_}}, [&](const app::AppRuntime& rt) {
    std::lock_guard lock(held_mutex);
    Held h;
    h.hides = held.hides;
    h.hid_after_s = held.hid_after_s;
    if (const auto& p = rt.app.playback.player) {
      if (chrome_shown && !p->chrome_visible) {
        ++h.hides;
        h.hid_after_s = rt.app.now - p->last_activity_at;
      }
      chrome_shown = p->chrome_visible;
      h.epoch = p->epoch;
      if (const app::VideoPlayer* vp = p->playing()) {
        h.playing = true;
        h.ended = vp->ended;
        h.paused = vp->paused;
        h.sound = vp->has_audio();
        h.picture = vp->bitmap.has_value();
        h.clock_ms = vp->position().as_millis();
      }
    }
    held = h;
  });
  if (HasFatalFailure()) return;
  sign_in();
  play_first("ctrl+3", "Movies (3)", "Directed by");
  playing("Amélie Street");
  ASSERT_TRUE(wait_status("Playing")) << err();
  ASSERT_TRUE(testkit::wait_until([&] { return now_held().sound; }, walk::patience)) << "it opened with its sound";
  const std::uint64_t epoch = now_held().epoch;

  // Its end: the stream has ended and the sound has played out, and the clock runs on past the 8 s.
  ASSERT_TRUE(testkit::wait_until([&] { return now_held().ended && !now_held().sound; }, walk::patience)) << err();
  ASSERT_TRUE(wait_position(clip_length_ + 2, clip_length_ + 30)) << position();
  ASSERT_TRUE(sounded()) << "its sound was heard";
  {
    const Held h = now_held();
    EXPECT_EQ(h.epoch, epoch);
    EXPECT_FALSE(h.paused);
    EXPECT_TRUE(h.picture);
  }
  EXPECT_EQ(ctl({"status"}), "Playing");
  // The last picture stays on the screen; the controls have long hidden.
  {
    const walk::Frame f = w_->frame();
    EXPECT_FALSE(f.images.empty()) << f.dump();
    EXPECT_FALSE(f.contains("playing")) << f.dump();
    EXPECT_FALSE(f.boxes.contains(ui::element::key_id(std::string_view("player-time")))) << f.dump();
    auto shot = w_->screenshot();
    ASSERT_TRUE(shot);
    const int w = shot->width, h = shot->height;
    EXPECT_GT(lit_share(*shot, w / 4, h / 4, 3 * w / 4, 3 * h / 4), 0.6) << "the picture is not black";
    keep("end-last-picture");
  }

  // The controls, shown by key: it plays, and the time reads the clock past the length.
  const auto shown_at = std::chrono::steady_clock::now();
  key("f");
  const auto time_id = ui::element::key_id(std::string_view("player-time"));
  ASSERT_TRUE(w_->wait_for([&](const walk::Frame& f) { return f.boxes.contains(time_id); })) << w_->frame().dump();
  {
    const walk::Frame f = w_->frame();
    EXPECT_TRUE(f.contains("playing")) << f.dump();
    const std::regex time_text(R"((\d+):(\d\d) / 0:08)");
    std::smatch m;
    const auto text = std::find_if(f.texts.begin(), f.texts.end(),
                                   [&](const std::string& t) { return std::regex_match(t, m, time_text); });
    ASSERT_NE(text, f.texts.end()) << f.dump();
    EXPECT_GT(std::stoi(m[1]) * 60 + std::stoi(m[2]), clip_length_) << *text;
    keep("end-controls");
  }
  // They hide by themselves, not before 4 s.
  const int hides = now_held().hides;
  ASSERT_TRUE(w_->wait_for([&](const walk::Frame& f) { return !f.boxes.contains(time_id); })) << w_->frame().dump();
  const double hidden_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown_at).count();
  ASSERT_TRUE(testkit::wait_until([&] { return now_held().hides > hides; }, walk::patience));
  EXPECT_GT(now_held().hid_after_s, 4.0);
  EXPECT_LT(now_held().hid_after_s, 5.0) << "the hiding wakes the loop";
  RecordProperty("controls_hidden_after_ms", static_cast<int>(hidden_after * 1000));
  EXPECT_FALSE(now_held().paused);

  // Play pauses it where it stands, with its controls; again, it plays on from there, not from the start. (A
  // paused film at its end has nothing to wake the loop for, so the time is read from frames that keys bring.)
  key("space");
  see("paused");
  ASSERT_TRUE(testkit::wait_until([&] { return now_held().paused; }, walk::patience));
  EXPECT_TRUE(now_held().picture);
  const std::uint64_t paused_at = now_held().clock_ms;
  EXPECT_GT(paused_at, clip_length_ * 1000);
  std::this_thread::sleep_for(2500ms);
  key("f f");  // the controls hide and show again
  ASSERT_TRUE(w_->wait_for([&](const walk::Frame& f) { return f.boxes.contains(time_id) && f.contains("paused"); }))
      << w_->frame().dump();
  EXPECT_NEAR(static_cast<double>(now_held().clock_ms), static_cast<double>(paused_at), 50) << "the clock stood";
  key("space");
  ASSERT_TRUE(testkit::wait_until([&] { return now_held().clock_ms >= paused_at + 1000; }, walk::patience));
  EXPECT_FALSE(now_held().paused);
  EXPECT_LT(now_held().clock_ms, paused_at + 30'000) << "it played on from where it stood";
  EXPECT_EQ(now_held().epoch, epoch);
  EXPECT_TRUE(now_held().ended) << "not started over";

  // A click in the middle of the seek bar goes back to 0:04, before the end: the film opens again there (its
  // opening stages show) and plays on from there with its sound.
  const std::uintmax_t written = audio_written();
  const auto bar = ui::element::key_id(std::string_view("player-seek-bar"));
  // Play showed the controls; they may have hidden again on a slow machine.
  if (!w_->frame().boxes.contains(bar)) key("f");
  ASSERT_TRUE(w_->wait_for([&](const walk::Frame& f) { return f.boxes.contains(bar); })) << w_->frame().dump();
  click(bar);
  seen("connecting to server…");
  ASSERT_TRUE(testkit::wait_until([&] { return now_held().epoch > epoch && now_held().sound; }, walk::patience))
      << err();
  ASSERT_TRUE(wait_position(4.5, clip_length_)) << position();
  ASSERT_TRUE(testkit::wait_until([&] { return sounded(written); }, walk::patience)) << "no sound after the seek";
  playing("Amélie Street");
  EXPECT_TRUE(w_->wait_for([](const walk::Frame& f) { return !f.images.empty(); })) << "its picture";
  keep("end-seek-back");
  const std::regex reopened(R"re("message":"video opened again with its sound".*"target_ms":(\d+))re");
  std::smatch at;
  const std::string log = err();
  ASSERT_TRUE(std::regex_search(log, at, reopened)) << log;
  EXPECT_NEAR(std::stod(at[1]), 4000, 200);
  quit();
}

}  // namespace
}  // namespace player_walk_test
