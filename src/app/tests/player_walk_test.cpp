// Movies and episodes played in the real window as a person does it: signed
// in, a page, Enter, then keys and the desktop's media-player client
// (playerctl on a private session bus). Audio goes to SDL's disk driver; the
// picture is checked on screenshots kept as artefacts; the player's debug
// log tells its frame counts, seeks and the seek indicator.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "devserver.hpp"
#include "http.hpp"
#include "testkit/desktop.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"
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
    // Every demo movie and episode becomes a 30 s AV1 + Opus clip with a moving picture and a 440 Hz tone,
    // long enough for seeks of 10 s both ways.
    const fs::path clip = fs::path(home_->path()) / "clip.mkv";
    const std::string secs = std::to_string(static_cast<int>(clip_secs));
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
                    std::to_string(static_cast<int>(clip_secs * 1000))},
                   {});
    ASSERT_TRUE(set) << set.error().text();
  }

  // The client's log is kept beside the screenshots.
  void TearDown() override {
    if (!w_) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::ofstream(artefacts() / (std::string(info->name()) + ".log")) << w_->client.err();
  }

  // A private session bus, as dbus-run-session gives one.
  void start_bus() {
    bus_address_ = "unix:path=" + home_->path() + "/bus";
    auto bus = testkit::Child::spawn(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_}, {});
    ASSERT_TRUE(bus) << "dbus-daemon is needed: " << bus.error().text();
    bus_.emplace(std::move(*bus));
    ASSERT_TRUE(testkit::wait_until([&] { return fs::exists(home_->path() + "/bus"); }, 10s));
  }

  void start_client(std::vector<std::pair<std::string, std::string>> env) {
    env.insert(env.begin(), {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", audio_file()}, {"LOG_LEVEL", "debug"}});
    auto w = walk::ClientWindow::start(home_->path(), env);
    ASSERT_TRUE(w) << w.error().text();
    w_.emplace(std::move(*w));
  }

  // Waits until the window shows a new picture that holds still.
  void settle() {
    auto shot = w_->settle(20s, {.every = 250ms, .agreeing = 3, .unlike = &previous_});
    ASSERT_TRUE(shot) << "the window did not settle on a new picture\n" << w_->client.err();
    previous_ = std::move(shot->rgb);
  }

  void sign_in() {
    ASSERT_TRUE(w_->wait_drawn());
    ASSERT_TRUE(w_->sign_in(server_->base_url(), options_.admin_user, options_.admin_password));
    auto in = walk::wait_signed_in(home_->path(), server_->base_url(), options_.admin_user, options_.admin_password);
    ASSERT_TRUE(in) << in.error().text();
    settle();
  }

  // A page by its shortcut, then Enter on the first entry and Enter on what it opens.
  void play_first(const char* page) {
    ASSERT_TRUE(w_->x.key(page));
    settle();
    ASSERT_TRUE(w_->x.key("Return"));
    settle();
    ASSERT_TRUE(w_->x.key("Return"));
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

  bool wait_status(const std::string& want, std::chrono::milliseconds limit = 20s) {
    return testkit::wait_until([&] { return ctl({"status"}) == want; }, limit);
  }

  // Waits until the reported position lies in [lo, hi]; the controls hear of it about once a second.
  bool wait_position(double lo, double hi, std::chrono::milliseconds limit = 15s) {
    return testkit::wait_until(
        [&] {
          const double p = position();
          return p >= lo && p <= hi;
        },
        limit, 100ms);
  }

  std::string audio_file() const { return home_->path() + "/audio.raw"; }

  // The disk driver's file holds more than silence.
  bool sounded() const {
    std::ifstream in(audio_file(), std::ios::binary);
    float v = 0;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
      if (std::fabs(v) > 0.01f) return true;
    return false;
  }

  api::testkit::DevServerOptions options_;
  std::optional<api::testkit::DevServer> server_;
  std::optional<testkit::TempDir> home_;
  std::optional<testkit::Child> bus_;
  std::optional<walk::ClientWindow> w_;
  std::string bus_address_;
  std::vector<std::uint8_t> previous_;
};

TEST_F(PlayerWalk, AMoviePlaysFiveSecondsInOrderWithItsPictureAndSound) {
  start_bus();
  start_client({{"DBUS_SESSION_BUS_ADDRESS", bus_address_}});
  sign_in();
  play_first("ctrl+3");
  ASSERT_TRUE(wait_status("Playing")) << w_->client.err();
  // The controls show the movie with the library's length.
  auto meta = playerctl({"metadata", "--format", "{{title}}|{{mpris:length}}"});
  ASSERT_TRUE(meta) << meta.error().text();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*meta, m, std::regex(R"((.+)\|([0-9]+))"))) << *meta;
  EXPECT_EQ(std::stol(m[2]), static_cast<long>(clip_secs * 1e6));
  // Five seconds of the clip play (from where the demo's progress left it).
  const double start = position();
  ASSERT_GE(start, 0.0);
  ASSERT_LT(start, clip_secs - 8);
  ASSERT_TRUE(wait_position(start + 5, clip_secs, 30s)) << w_->client.err();
  auto shot = w_->x.screenshot(w_->window);
  ASSERT_TRUE(shot);
  ASSERT_TRUE(w_->keep(artefacts() / "playing.png"));
  // The 16:9 clip fills the window's width; its middle is a decoded, coloured picture.
  const int w = shot->width, h = shot->height;
  EXPECT_GT(walk::colours(*shot, w / 4, h / 4, 3 * w / 4, 3 * h / 4), 20u);
  EXPECT_GT(lit_share(*shot, w / 4, h / 4, 3 * w / 4, 3 * h / 4), 0.6) << "the picture is not black";
  ASSERT_TRUE(playerctl({"stop"}));
  ASSERT_TRUE(wait_status("Stopped", 10s));
  ASSERT_TRUE(testkit::wait_until([&] { return closes(w_->client.err()).size() == 1; }, 10s)) << w_->client.err();
  const Counts c = closes(w_->client.err())[0];
  EXPECT_GE(c.shown, 5 * 24 - 6) << "about every frame of five seconds was presented";
  EXPECT_EQ(c.out_of_order, 0) << "frames were presented in order";
  EXPECT_EQ(c.skips, 0) << "the picture never fell two seconds behind";
  expect_on_time(c, "while it played");
  ASSERT_TRUE(w_->x.key("ctrl+q"));
  EXPECT_EQ(w_->client.wait_for(10s), 0);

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

TEST_F(PlayerWalk, PauseSeeksAndTheIndicatorByKeysAndMediaControls) {
  start_bus();
  start_client({{"DBUS_SESSION_BUS_ADDRESS", bus_address_}});
  sign_in();
  play_first("ctrl+3");
  ASSERT_TRUE(wait_status("Playing")) << w_->client.err();
  ASSERT_TRUE(wait_position(2.0, clip_secs, 20s));

  // Pause by key: the controls see it and the clock stands still.
  ASSERT_TRUE(w_->x.key("space"));
  ASSERT_TRUE(wait_status("Paused", 5s));
  const double paused_at = position();
  std::this_thread::sleep_for(1500ms);
  EXPECT_NEAR(position(), paused_at, 0.05);

  // Two seeks forward by key within a second while paused: the indicator adds them up, the clock moves by
  // 20 s, playback stays paused.
  ASSERT_TRUE(w_->x.key("Right"));
  ASSERT_TRUE(w_->x.key("Right"));
  ASSERT_TRUE(w_->keep(artefacts() / "seek-indicator.png"));
  ASSERT_TRUE(testkit::wait_until([&] { return seeks(w_->client.err()).size() == 2; }, 5s)) << w_->client.err();
  auto log = seeks(w_->client.err());
  EXPECT_EQ(log[1].indicator_ms, 20'000);
  EXPECT_TRUE(log[1].paused);
  EXPECT_NEAR(log[1].target_ms / 1000.0, paused_at + 20, 0.3);
  EXPECT_TRUE(wait_position(paused_at + 19.7, paused_at + 20.3, 5s)) << position();
  EXPECT_EQ(ctl({"status"}), "Paused");

  // Playing on goes from the new place, not the old one.
  ASSERT_TRUE(playerctl({"play-pause"}));
  ASSERT_TRUE(wait_status("Playing", 5s));
  const double forward = paused_at + 20;
  ASSERT_TRUE(wait_position(forward + 1, forward + 4, 10s)) << position();

  // Back 10 s from the media controls while playing: the clock goes back and stays there (it is not pulled
  // forward again to where the sound was); a seek more than a second later starts a new indicator.
  const double before_back = position();
  ASSERT_TRUE(playerctl({"position", "10-"}));
  ASSERT_TRUE(testkit::wait_until([&] { return seeks(w_->client.err()).size() == 3; }, 5s)) << w_->client.err();
  log = seeks(w_->client.err());
  EXPECT_EQ(log[2].indicator_ms, -10'000);
  EXPECT_FALSE(log[2].paused);
  EXPECT_NEAR(log[2].target_ms / 1000.0, before_back - 10, 1.5);
  ASSERT_TRUE(wait_position(before_back - 10, before_back - 7, 5s)) << position();
  ASSERT_TRUE(wait_position(before_back - 8, before_back - 5, 10s)) << position();

  // Forward then back within a second cancel out on the indicator.
  ASSERT_TRUE(w_->x.key("Right"));
  ASSERT_TRUE(w_->x.key("Left"));
  ASSERT_TRUE(testkit::wait_until([&] { return seeks(w_->client.err()).size() == 5; }, 5s)) << w_->client.err();
  log = seeks(w_->client.err());
  EXPECT_EQ(log[3].indicator_ms, 10'000);
  EXPECT_EQ(log[4].indicator_ms, 0) << "no indicator left";

  // A position from the media controls jumps there without touching the indicator.
  ASSERT_TRUE(playerctl({"position", "3"}));
  ASSERT_TRUE(testkit::wait_until([&] { return seeks(w_->client.err()).size() == 6; }, 5s)) << w_->client.err();
  EXPECT_EQ(seeks(w_->client.err())[5].target_ms, 3000);
  ASSERT_TRUE(wait_position(3.0, 5.5, 5s)) << position();

  // Stop closes the player; the seeks left no frame shown out of order and no resynchronisation.
  ASSERT_TRUE(playerctl({"stop"}));
  ASSERT_TRUE(testkit::wait_until([&] { return closes(w_->client.err()).size() == 1; }, 10s)) << w_->client.err();
  const Counts c = closes(w_->client.err())[0];
  EXPECT_EQ(c.out_of_order, 0);
  EXPECT_EQ(c.skips, 0) << "a seek was pulled back to where the sound had been";
  expect_on_time(c, "at the start or after a seek");
  ASSERT_TRUE(w_->x.key("ctrl+q"));
  EXPECT_EQ(w_->client.wait_for(10s), 0);
}

TEST_F(PlayerWalk, WithoutASessionBusOneLineSaysSoAndAMoviePlays) {
  start_client({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_->path() + "/no-bus"}});
  sign_in();
  play_first("ctrl+3");
  // It plays: the sound starts with the first picture, and the log tells of frames shown when the player closes.
  ASSERT_TRUE(testkit::wait_until([&] { return sounded(); }, 20s)) << w_->client.err();
  ASSERT_TRUE(w_->x.key("Escape"));
  ASSERT_TRUE(testkit::wait_until([&] { return closes(w_->client.err()).size() == 1; }, 10s)) << w_->client.err();
  EXPECT_GT(closes(w_->client.err())[0].shown, 0);
  const std::string err = w_->client.err();
  std::size_t lines = 0;
  for (std::size_t at = err.find("zuvfe: media controls unavailable: "); at != std::string::npos;
       at = err.find("zuvfe: media controls unavailable: ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << err;
  EXPECT_EQ(err.find("media controls attach failed"), std::string::npos) << err;
  ASSERT_TRUE(w_->x.key("ctrl+q"));
  EXPECT_EQ(w_->client.wait_for(10s), 0) << w_->client.err();
}


// A person's own 60 s clip, uploaded from the administration page, played for
// 20 s and left; the next start remembers it: its card is in "Continue
// watching" at about 20 s, "Resume" plays on from there with the clip's own
// length of 1:00, and the statistics count the play.
TEST_F(PlayerWalk, AnOwnClipIsRememberedWhereItWasLeft) {
  const fs::path clip = fs::path(home_->path()) / "My Holiday (2024).mkv";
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
  sign_in();
  // The upload form of the administration page: the file's path, then upload.
  ASSERT_TRUE(w_->x.key("ctrl+8"));
  settle();
  ASSERT_TRUE(w_->click(177, 106));  // the "upload" tab
  settle();
  ASSERT_TRUE(w_->click(400, 250));  // the "local file" field
  ASSERT_TRUE(w_->x.type(clip.string()));
  settle();  // the ingest name follows the path, and the probe finds the clip is AV1 already
  ASSERT_TRUE(w_->keep(artefacts() / "own-clip-upload-form.png"));
  ASSERT_TRUE(w_->click(80, 520));  // "upload", under the probe's line
  ASSERT_TRUE(testkit::wait_until([&] { return server_json("/api/movies").find("My Holiday") != std::string::npos; },
                                  60s))
      << w_->client.err();
  // The clip's own length (its sound runs a few milliseconds past the minute).
  const std::regex length(R"re("title":"My Holiday".*?"duration_ms":(\d+))re");
  std::smatch filed;
  const std::string movies = server_json("/api/movies");
  ASSERT_TRUE(std::regex_search(movies, filed, length)) << movies;
  EXPECT_NEAR(std::stod(filed[1]), 60'000, 100) << movies;

  // Movies, its card (the third by title), its page.
  auto open_clip_page = [&] {
    ASSERT_TRUE(w_->x.key("ctrl+3"));
    settle();
    ASSERT_TRUE(w_->x.key("Right"));
    ASSERT_TRUE(w_->x.key("Right"));
    ASSERT_TRUE(w_->x.key("Return"));
    settle();
  };
  std::this_thread::sleep_for(10s);  // the library reloads 8 s after an upload
  open_clip_page();
  ASSERT_TRUE(w_->x.key("Return"));
  ASSERT_TRUE(wait_status("Playing")) << w_->client.err();
  EXPECT_EQ(ctl({"metadata", "title"}), "My Holiday");
  ASSERT_TRUE(wait_position(20.0, 60, 40s)) << w_->client.err();
  ASSERT_TRUE(w_->x.key("Escape"));  // back to the movie's page
  settle();
  ASSERT_TRUE(w_->x.key("ctrl+q"));
  ASSERT_EQ(w_->client.wait_for(10s), 0) << w_->client.err();

  // The next start: "Continue watching" holds the clip at about 20 s.
  start_client({{"DBUS_SESSION_BUS_ADDRESS", bus_address_}});
  settle();
  ASSERT_TRUE(w_->keep(artefacts() / "own-clip-continue-watching.png"));
  const std::string watching = server_json("/api/activity/continue-watching");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(watching, m, std::regex(R"re("media_id":\d+,"title":"My Holiday".*?"position_ms":(\d+),"duration_ms":(\d+))re")))
      << watching;
  EXPECT_NEAR(std::stod(m[1]) / 1000.0, 20.0, 3.0) << watching;
  EXPECT_EQ(m[2], filed[1]);
  // Its page offers "Resume", which plays on from there; the controls show the length, 1:00.
  open_clip_page();
  ASSERT_TRUE(w_->keep(artefacts() / "own-clip-resume.png"));
  ASSERT_TRUE(w_->x.key("Return"));
  ASSERT_TRUE(wait_status("Playing")) << w_->client.err();
  EXPECT_TRUE(wait_position(std::stod(m[1]) / 1000.0 - 0.5, std::stod(m[1]) / 1000.0 + 3, 10s)) << position();
  EXPECT_EQ(ctl({"metadata", "mpris:length"}), filed[1].str() + "000");
  ASSERT_TRUE(w_->x.key("space"));
  ASSERT_TRUE(wait_status("Paused", 5s));
  settle();
  ASSERT_TRUE(w_->keep(artefacts() / "own-clip-resumed.png"));
  ASSERT_TRUE(w_->x.key("Escape"));
  settle();

  // The statistics count the play.
  ASSERT_TRUE(w_->x.key("ctrl+6"));
  settle();
  ASSERT_TRUE(w_->keep(artefacts() / "own-clip-statistics.png"));
  const std::regex plays(R"re("plays":(\d+))re");
  std::smatch before, after;
  const std::string stats_after = server_json("/api/stats?type=movie");
  ASSERT_TRUE(std::regex_search(stats_before, before, plays)) << stats_before;
  ASSERT_TRUE(std::regex_search(stats_after, after, plays)) << stats_after;
  EXPECT_EQ(std::stoi(after[1]), std::stoi(before[1]) + 1) << stats_after;
  ASSERT_TRUE(w_->x.key("ctrl+q"));
  EXPECT_EQ(w_->client.wait_for(10s), 0);
}

TEST_F(PlayerWalk, NextAndPreviousFollowEpisodesAndTheMusicQueue) {
  start_bus();
  start_client({{"DBUS_SESSION_BUS_ADDRESS", bus_address_}});
  sign_in();
  auto title = [&] { return ctl({"metadata", "title"}); };

  // The show's first episode: next plays the following one, previous does nothing.
  ASSERT_TRUE(w_->x.key("ctrl+4"));
  settle();
  ASSERT_TRUE(w_->x.key("Return"));
  settle();
  ASSERT_TRUE(w_->x.key("Up"));
  ASSERT_TRUE(w_->x.key("Up"));
  ASSERT_TRUE(w_->x.key("Return"));
  ASSERT_TRUE(wait_status("Playing")) << w_->client.err();
  const std::string first = title();
  ASSERT_TRUE(first.ends_with(" S01E01")) << first;
  ASSERT_TRUE(playerctl({"previous"}));
  ASSERT_TRUE(wait_position(1.0, clip_secs, 10s));
  EXPECT_EQ(title(), first);
  EXPECT_EQ(ctl({"status"}), "Playing");
  ASSERT_TRUE(playerctl({"next"}));
  ASSERT_TRUE(testkit::wait_until([&] { return title().ends_with(" S01E02"); }, 10s)) << title();
  ASSERT_TRUE(wait_status("Playing")) << w_->client.err();
  ASSERT_TRUE(playerctl({"stop"}));
  ASSERT_TRUE(wait_status("Stopped", 10s));

  // An album: the controls show the track with its artist, album and length; play-pause, next and previous
  // move through the queue; previous on the first track stops.
  play_first("ctrl+5");
  ASSERT_TRUE(wait_status("Playing")) << w_->client.err();
  auto meta = playerctl({"metadata", "--format", "{{title}}|{{artist}}|{{album}}|{{mpris:length}}"});
  ASSERT_TRUE(meta) << meta.error().text();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*meta, m, std::regex(R"(([^|]+)\|([^|]+)\|([^|]+)\|([0-9]+))"))) << *meta;
  RecordProperty("track", *meta);
  const std::string track = m[1], artist = m[2], album = m[3];
  EXPECT_GT(std::stol(m[4]), 1'000'000) << "a length in microseconds";
  ASSERT_TRUE(playerctl({"play-pause"}));
  ASSERT_TRUE(wait_status("Paused", 5s));
  ASSERT_TRUE(playerctl({"play-pause"}));
  ASSERT_TRUE(wait_status("Playing", 5s));
  ASSERT_TRUE(playerctl({"next"}));
  ASSERT_TRUE(testkit::wait_until([&] { return title() != track; }, 10s));
  const std::string second = title();
  EXPECT_EQ(ctl({"metadata", "artist"}), artist);
  EXPECT_EQ(ctl({"metadata", "album"}), album);
  ASSERT_TRUE(wait_status("Playing", 10s));
  ASSERT_TRUE(playerctl({"previous"}));
  ASSERT_TRUE(testkit::wait_until([&] { return title() == track; }, 10s)) << title() << " after " << second;
  ASSERT_TRUE(wait_status("Playing", 10s));
  ASSERT_TRUE(playerctl({"previous"}));
  EXPECT_TRUE(wait_status("Stopped", 10s)) << "previous on the first track stops";
  ASSERT_TRUE(w_->x.key("ctrl+q"));
  EXPECT_EQ(w_->client.wait_for(10s), 0);
}

}  // namespace
}  // namespace player_walk_test
