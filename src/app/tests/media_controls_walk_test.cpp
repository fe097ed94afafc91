// The desktop media controls against a private session bus, driven by
// playerctl as a person's media keys and panels would drive them.
#include "app/playback/media_controls.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "base/thread.hpp"
#include "playerctl.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/session_bus.hpp"
#include "testkit/wait.hpp"

namespace media_controls_walk_test {

namespace {

using namespace std::chrono_literals;
using app::AppEvent;
namespace mc = media::controls;

// Codes below this are the nanoseconds of a position, 0 to 999'999'999, so a pair with such a code
// is a jump to a place. Codes from here on name the other commands: base toggles play, +1 is next,
// +2 previous, +3 stop, +4 a relative seek with its milliseconds in the value.
constexpr std::uint32_t base = 1'000'000'000;

using testkit::ScopedEnv;

// Each test gets its own bus, job queue and attached controls. A test changes what is shown
// through controls_, asks for it from outside with ctl(), and reads the commands that come back
// with next_pair().
class MediaControls : public ::testing::Test {
protected:
  void SetUp() override {
    auto player = testkit::tool("playerctl");
    ASSERT_TRUE(player) << player.error().text();
    playerctl_ = *player;
    auto bus = testkit::SessionBus::start();
    ASSERT_TRUE(bus) << bus.error().text();
    bus_.emplace(std::move(*bus));
    // Must come before the attach: mc::attach is given no address and finds the bus through this
    // variable.
    env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    jobs_ = std::make_unique<app::Jobs>(16);
    controls_ = mc::attach(*jobs_);
    ASSERT_TRUE(controls_);
  }

  // playerctl's output (trimmed) for one command aimed at our player.
  std::string ctl(std::vector<std::string> args) { return playerctl_test::ctl(playerctl_, *bus_, std::move(args)); }

  // The players on the bus as playerctl lists them, in byte order.
  std::vector<std::string> players() {
    // The child process is handed the bus address explicitly. Without "-p" playerctl lists the
    // players of the whole bus, so a second instance shows up too.
    testkit::SpawnOptions o;
    o.env = {bus_->env()};
    auto r = testkit::run({playerctl_, "-l"}, 20s, o);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    if (!r) return {};
    std::vector<std::string> out;
    std::istringstream lines(r->out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Takes the next event off the queue, waiting up to a minute. Nothing is returned when none
  // came; an event of another kind gives {0, 0}, which matches no pair these tests expect, so it
  // fails the comparison instead of passing unnoticed.
  std::optional<std::pair<std::uint64_t, std::uint32_t>> next_pair() {
    std::optional<AppEvent> e;
    testkit::wait_until([&] { return (e = jobs_->take()).has_value(); }, 60s);
    if (!e) return std::nullopt;
    const auto* m = std::get_if<AppEvent::MediaControl>(&e->value);
    if (m == nullptr) return std::pair<std::uint64_t, std::uint32_t>{0, 0};
    return std::pair{m->value, m->code};
  }

  // Members go in reverse order of declaration: controls_ first, then jobs_, env_, and the bus
  // last. Moving the bus below jobs_ would end the daemon under a job still connected to it.
  std::optional<testkit::SessionBus> bus_;
  std::string playerctl_;
  std::optional<ScopedEnv> env_;
  std::unique_ptr<app::Jobs> jobs_;  // runs the bus job; joins it before the bus daemon goes
  mc::Handle controls_;
};

// The bus job's thread refused: the controls are not there, and the
// standard error says why in the system's words.
TEST(MediaControlsRefused, AnAttachWhoseThreadIsRefusedSaysSo) {
  // The bus is a working one, so the refused thread is the only reason left for the attach to
  // fail.
  auto bus = testkit::SessionBus::start();
  ASSERT_TRUE(bus) << bus.error().text();
  const ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus->address());
  app::Jobs jobs(16);
  // Only the thread named "media-controls" is refused; a thread of another name is created as
  // usual.
  const base::ThreadCreateOverride refuse([](std::string_view name, base::ThreadBody run) {
    if (name != "media-controls") return base::create_system_thread(name, std::move(run));
    return std::expected<std::thread, std::error_code>(std::unexpect,
                                                       std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  ::testing::internal::CaptureStderr();
  const mc::Handle controls = mc::attach(jobs);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(controls);
  // The wording differs from the "unavailable" line printed when there is no bus, so the two
  // causes can be told apart. The tail is the system's text for resource_unavailable_try_again.
  EXPECT_NE(said.find("zuvfe: media controls attach failed: spawn failed: Resource temporarily unavailable"),
            std::string::npos)
      << said;
}

TEST_F(MediaControls, TakesThePlayerNameAndIdentity) {
  // playerctl drops the "org.mpris.MediaPlayer2." prefix, so "zuv" stands for the full bus name
  // that dbus-send addresses further down.
  EXPECT_EQ(players(), std::vector<std::string>{"zuv"});
  EXPECT_EQ(ctl({"status"}), "Stopped");
  // A second client on the same bus takes an instance name instead of failing.
  auto second = mc::attach(*jobs_);
  // The handle is held in a variable so that the second player is still attached while the list is
  // read.
  ASSERT_TRUE(second);
  EXPECT_EQ(players(), (std::vector<std::string>{"zuv", fmt::format("zuv.instance{}", ::getpid())}));
}

TEST_F(MediaControls, EachRequestBecomesItsCommandPair) {
  // SetPosition names the current track, so something must be shown.
  mc::set_metadata(controls_, {.title = "Harbor Lights", .album = {}, .artist = {}, .duration_ms = 600'000});
  // Nothing here acts on the commands, so the player goes on reading as playing through all the
  // cases.
  mc::set_playback(controls_, true, 0);
  struct Case {
    std::vector<std::string> args;
    std::uint64_t value;
    std::uint32_t code;
  };
  // The three play commands all arrive as the same toggle. A seek back by 10 s is -10'000 ms
  // stored as an unsigned 64-bit value, to be cast back to signed when read. An absolute position
  // is split into seconds and nanoseconds: 42.25 becomes 42 and 250'000'000.
  const Case cases[] = {
      {{"play-pause"}, 0, base},
      {{"play"}, 0, base},
      {{"pause"}, 0, base},
      {{"next"}, 0, base + 1},
      {{"previous"}, 0, base + 2},
      {{"stop"}, 0, base + 3},
      {{"position", "10-"}, static_cast<std::uint64_t>(std::int64_t{-10'000}), base + 4},
      {{"position", "10.5+"}, 10'500, base + 4},
      {{"position", "30"}, 30, 0},
      {{"position", "42.25"}, 42, 250'000'000},
  };
  // Each pair is taken before the next command goes out, so a command that sent nothing is caught
  // at its own case.
  for (const auto& c : cases) {
    ctl(c.args);
    const auto got = next_pair();
    ASSERT_TRUE(got) << c.args[0] << " sent nothing";
    EXPECT_EQ(got->first, c.value) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(got->second, c.code) << c.args[0];
  }
}

// Silence is proved by order, without waiting for a timeout: after the requests to be ignored a
// "next" is sent, and it must be the first event in the queue and the only one.
TEST_F(MediaControls, VolumeOpenUriAndStalePositionsSendNothing) {
  mc::set_metadata(controls_, {.title = "A", .album = {}, .artist = {}, .duration_ms = 60'000});
  ctl({"volume", "0.5"});
  ctl({"open", "file:///tmp/song.opus"});
  // A position for another track is stale and ignored.
  testkit::SpawnOptions o;
  o.env = {bus_->env()};
  auto send = testkit::tool("dbus-send");
  ASSERT_TRUE(send) << send.error().text();
  // dbus-send is used because it can name a track of our choosing. With --print-reply it waits for
  // the answer, so the call has been handled before "next" is sent. The position is 5 s in
  // microseconds, inside the 60 s length, so only the track's id makes it stale.
  auto r = testkit::run({*send, "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.zuv",
                         "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player.SetPosition",
                         "objpath:/org/morvelin/zuv/track/999", "int64:5000000"},
                        20s, o);
  ASSERT_TRUE(r);
  // A stale position is still answered normally; the caller sees no error.
  EXPECT_EQ(r->status, 0) << r->err;
  // The next command is the first thing on the channel.
  ctl({"next"});
  const auto got = next_pair();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->second, base + 1);
  EXPECT_FALSE(jobs_->take().has_value());
}

TEST_F(MediaControls, MetadataAndStatusFollowTheClient) {
  mc::set_metadata(controls_, {.title = "Harbor Lights", .album = "Night Shift", .artist = "Ana Ruiz",
                               .duration_ms = 185'000});
  // The client gives lengths in milliseconds and the bus carries microseconds: 185'000 becomes
  // 185'000'000.
  EXPECT_EQ(ctl({"metadata", "--format", "{{title}}|{{artist}}|{{album}}|{{mpris:length}}"}),
            "Harbor Lights|Ana Ruiz|Night Shift|185000000");
  const std::string track = ctl({"metadata", "mpris:trackid"});  // playerctl quotes object paths
  EXPECT_NE(track.find("/org/morvelin/zuv/track/"), std::string::npos) << track;

  // A listener hears each change without asking.
  testkit::SpawnOptions o;
  o.env = {bus_->env()};
  auto follow = testkit::Child::spawn({playerctl_, "-p", "zuv", "status", "--follow"}, o);
  ASSERT_TRUE(follow) << follow.error().text();
  // The follower must have printed its first status before anything changes, or the sequence
  // checked at the end could lack its beginning.
  ASSERT_TRUE(testkit::wait_until([&] { return follow->out().find("Stopped\n") != std::string::npos; }, 60s))
      << follow->out() << follow->err();

  mc::set_playback(controls_, false, 7'000);
  EXPECT_EQ(ctl({"status"}), "Paused");
  // A paused position stands still and can be compared exactly; a playing one runs on while
  // playerctl starts, so it is only checked from below.
  EXPECT_EQ(ctl({"position"}), "7.000000");
  mc::set_playback(controls_, true, 8'000);
  EXPECT_EQ(ctl({"status"}), "Playing");
  EXPECT_GE(std::atof(ctl({"position"}).c_str()), 8.0);
  // A length given too short stops the guess, never what the client reported.
  mc::set_metadata(controls_, {.title = "Short", .album = {}, .artist = {}, .duration_ms = 4'000});
  mc::set_playback(controls_, true, 14'000);
  EXPECT_GE(std::atof(ctl({"position"}).c_str()), 14.0);
  // From 3.9 s the guess reaches the 4 s length after a tenth of a second. Were it not held there,
  // the 300 ms sleep below would carry it to about 4.3 s, well outside the tolerance.
  mc::set_playback(controls_, true, 3'900);
  ASSERT_TRUE(testkit::wait_until([&] { return std::atof(ctl({"position"}).c_str()) >= 3.99; }, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_NEAR(std::atof(ctl({"position"}).c_str()), 4.0, 0.01) << "the guess stops at the length";
  mc::set_stopped(controls_);
  EXPECT_EQ(ctl({"status"}), "Stopped");
  // Playing was reported three times in between but appears once: a new position or new metadata
  // adds no status line.
  EXPECT_TRUE(testkit::wait_until(
      [&] { return follow->out().find("Stopped\nPaused\nPlaying\nStopped\n") != std::string::npos; }, 60s))
      << follow->out();

  // Without a title or artist only what is known is shown.
  mc::set_metadata(controls_, {.title = "Only a title", .album = {}, .artist = {}, .duration_ms = {}});
  EXPECT_EQ(ctl({"metadata", "--format", "{{title}}|{{artist}}|{{mpris:length}}"}), "Only a title||");
}

// follow() keeps its memory in the caller's key and updated_at, and takes the time as an argument,
// so the test steps the clock by hand.
TEST_F(MediaControls, TheTickSendsMetadataOncePerItemAndThePositionAboutOnceASecond) {
  std::optional<std::string> key;
  base::Instant updated_at{};
  const auto at = [](double t) { return base::Instant::from_seconds(t); };
  // Despite its name the item is given as not playing, so that its position does not run on and
  // can be compared exactly.
  auto playing = [](std::string k, std::string title, std::uint64_t pos) {
    return std::optional<mc::NowPlaying>(mc::NowPlaying{
        std::move(k), {.title = std::move(title), .album = {}, .artist = {}, .duration_ms = 300'000}, false, pos});
  };
  mc::follow(controls_, key, updated_at, at(10.0), playing("track:7", "Seven", 5'000));
  EXPECT_EQ(key, "track:7");
  EXPECT_EQ(ctl({"metadata", "title"}), "Seven");
  EXPECT_EQ(ctl({"position"}), "5.000000");
  // Within the second nothing is sent; after it the position is.
  mc::follow(controls_, key, updated_at, at(10.5), playing("track:7", "Seven", 9'000));
  EXPECT_EQ(ctl({"position"}), "5.000000");
  // 1.6 s after the last send at 10.0, so the 9 s held back at 10.5 now goes out.
  mc::follow(controls_, key, updated_at, at(11.6), playing("track:7", "Seven", 9'000));
  EXPECT_EQ(ctl({"position"}), "9.000000");
  EXPECT_EQ(updated_at, at(11.6));
  // Another item is shown at once.
  mc::follow(controls_, key, updated_at, at(11.7), playing("video:/m/a.mp4", "A film", 1'000));
  EXPECT_EQ(ctl({"metadata", "title"}), "A film");
  EXPECT_EQ(ctl({"status"}), "Paused");
  // No item clears the key and stops the controls, again without waiting.
  mc::follow(controls_, key, updated_at, at(12.0), std::nullopt);
  EXPECT_FALSE(key);
  EXPECT_EQ(ctl({"status"}), "Stopped");
}

// With no session bus the client starts as before, minus the controls.
TEST(MediaControlsUnavailable, OneLineAndNoHandle) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zuvfe-test-bus");
  app::Jobs jobs(4);
  testing::internal::CaptureStderr();
  auto handle = mc::attach(jobs);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(handle);
  const std::string prefix = "zuvfe: media controls unavailable: ";
  EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
  // More than the prefix and the newline, so at least one character of the error's own text.
  EXPECT_GT(err.size(), prefix.size() + 1) << "the error's text is missing";
  // The first newline is also the last character, so exactly one line was printed. Empty output
  // would pass this check by wraparound; the prefix check above rules it out.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  // Every later operation does nothing.
  mc::set_metadata(handle, {.title = "x", .album = {}, .artist = {}, .duration_ms = 1});
  mc::set_playback(handle, true, 5);
  mc::set_stopped(handle);

  testing::internal::CaptureStderr();
  // The whole App starts with the same dead address and must print that single line and nothing
  // else.
  app::App a = app::App::default_();
  const std::string app_err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(a.playback.media_controls);
  EXPECT_EQ(app_err.rfind(prefix, 0), 0u) << app_err;
  EXPECT_EQ(app_err.find('\n'), app_err.size() - 1) << app_err;
}

TEST(MediaControlsEvents, EventsBecomePairsAndIgnoredOnesSendNothing) {
  struct Case {
    mc::PlatformEvent event;
    std::optional<std::pair<std::uint64_t, std::uint32_t>> pair;
  };
  // A seek's seconds and nanoseconds are cut down to whole milliseconds: 10 s and 500'999'999 ns
  // give 10'500, not 10'501. A Seek that carries a direction but no amount sends nothing.
  const Case cases[] = {
      {mc::event::Play{}, std::pair<std::uint64_t, std::uint32_t>{0, base}},
      {mc::event::Pause{}, std::pair<std::uint64_t, std::uint32_t>{0, base}},
      {mc::event::Toggle{}, std::pair<std::uint64_t, std::uint32_t>{0, base}},
      {mc::event::SeekBy{false, 10, 0}, std::pair{static_cast<std::uint64_t>(std::int64_t{-10'000}), base + 4}},
      {mc::event::SeekBy{true, 10, 500'999'999}, std::pair<std::uint64_t, std::uint32_t>{10'500, base + 4}},
      {mc::event::SetPosition{61, 5}, std::pair<std::uint64_t, std::uint32_t>{61, 5}},
      {mc::event::Seek{true}, std::nullopt},
      {mc::event::SetVolume{0.3}, std::nullopt},
      {mc::event::OpenUri{"file:///x"}, std::nullopt},
      {mc::event::Raise{}, std::nullopt},
      {mc::event::Quit{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = mc::command_for(c.event);
    // Asserted, not just expected: past this point a command implies an expected pair, so c.pair
    // can be dereferenced below.
    ASSERT_EQ(m.has_value(), c.pair.has_value()) << c.event.index();
    if (!m) continue;
    EXPECT_EQ(m->value, c.pair->first) << c.event.index();
    EXPECT_EQ(m->code, c.pair->second) << c.event.index();
  }
  // Once the queue is closed (the program ends) a command posted is dropped.
  app::Jobs jobs(4);
  jobs.close();
  EXPECT_FALSE(app::Answer(jobs, app::not_a_request(), 0).post(AppEvent(*mc::command_for(mc::event::Next{}))));
  EXPECT_FALSE(jobs.take());
}

TEST(MediaControlsEvents, EveryCommandComesBackFromItsPairAndUnknownCodesAreNone) {
  namespace c = app::media_command;
  // The payloads sit at the edges of the encoding: a negative seek, and the largest nanoseconds
  // that still stay below base.
  const app::MediaCommand commands[] = {
      app::MediaCommand(c::TogglePlay{}), app::MediaCommand(c::Next{}),
      app::MediaCommand(c::Previous{}),   app::MediaCommand(c::Stop{}),
      app::MediaCommand(c::SeekBy{-10'000}), app::MediaCommand(c::SetPosition{61, 999'999'999}),
  };
  for (const auto& m : commands) {
    const auto [value, code] = app::media_command_pair(m);
    const auto back = app::media_command_from_pair(value, code);
    ASSERT_TRUE(back) << m.tag();
    EXPECT_EQ(back->tag(), m.tag());
    // The tag alone does not show that the payload survived, so the command read back is encoded
    // again and compared.
    EXPECT_EQ(app::media_command_pair(*back), std::pair(value, code)) << m.tag();
  }
  // The round trip would also hold if both directions shared a wrong encoding, so one pair is
  // pinned to its literal value.
  EXPECT_EQ(app::media_command_pair(app::MediaCommand(c::SeekBy{-10'000})),
            std::pair(static_cast<std::uint64_t>(std::int64_t{-10'000}), base + 4));
  // The first code past the last command.
  EXPECT_FALSE(app::media_command_from_pair(0, base + 5));
  EXPECT_FALSE(app::media_command_from_pair(0, UINT32_MAX));
}

}  // namespace
}  // namespace media_controls_walk_test
