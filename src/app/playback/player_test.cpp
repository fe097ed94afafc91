// The player clock and frame stepping over a scripted frame source and clock,
// the session rules of the App around it (epochs, seeks, taps, failures), and
// an episode's play request.
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "app/playback/video_player.hpp"
#include "app/tests/library_records.hpp"

namespace player_test {

namespace {

// The instant `seconds` after the clock's origin.
base::Instant at(double seconds) { return base::Instant::from_seconds(seconds); }

using app::Duration;
using app::VideoFrame;
using app::VideoPlayer;

constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t sec = 1'000'000'000;

struct Script {
  std::deque<VideoFrame> frames;
  bool settled = false;
  bool closed = false;
  std::optional<std::string> error;
  std::vector<Duration> seeks;
  int pauses = 0, resumes = 0;
  std::uint64_t now = 0;
};

class ScriptedSource final : public app::FrameSource {
public:
  explicit ScriptedSource(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  media::video::RecvOutcome try_recv() override {
    if (!s_->frames.empty()) {
      VideoFrame f = std::move(s_->frames.front());
      s_->frames.pop_front();
      return f;
    }
    if (s_->closed) return media::video::Disconnected{};
    return media::video::Empty{};
  }
  bool settled() override { return s_->settled; }
  std::optional<std::string> take_error() override { return std::exchange(s_->error, std::nullopt); }
  void seek(Duration t) override {
    s_->seeks.push_back(t);
    s_->frames.clear();
  }
  void pause() override { ++s_->pauses; }
  void resume() override { ++s_->resumes; }

private:
  std::shared_ptr<Script> s_;
};

// Like the real output, a seek waits for its thread (`land`) before the
// position moves.
class ScriptedAudio final : public app::AudioOut {
public:
  Duration pos;
  bool alive = true;
  bool playing = true;  // as the player last left it
  std::optional<std::string> error;
  std::optional<Duration> waiting;
  [[nodiscard]] Duration position() const override { return pos; }
  [[nodiscard]] bool thread_alive() const override { return alive; }
  std::optional<std::string> take_error() override { return std::exchange(error, std::nullopt); }
  void play() override { playing = true; }
  void pause() override { playing = false; }
  void seek(Duration t) override { waiting = t; }
  [[nodiscard]] bool seek_pending() const override { return waiting.has_value(); }
  void land() {
    if (waiting) pos = *std::exchange(waiting, std::nullopt);
  }
};

VideoFrame frame_at(std::uint64_t pts_ns, std::uint32_t w = 2, std::uint32_t h = 2) {
  VideoFrame f;
  f.pts = Duration::from_nanos(pts_ns);
  f.data = gfx::bitmap::make_shared_bytes(std::vector<std::uint8_t>(std::size_t{w} * h * 4, 200));
  f.width = w;
  f.height = h;
  return f;
}

struct Rig {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  ScriptedAudio* audio = nullptr;
  std::unique_ptr<VideoPlayer> player;

  explicit Rig(bool with_audio = false) {
    std::unique_ptr<app::AudioOut> a;
    if (with_audio) {
      auto sa = std::make_unique<ScriptedAudio>();
      audio = sa.get();
      a = std::move(sa);
    }
    auto s = script;
    player = std::make_unique<VideoPlayer>(std::make_unique<ScriptedSource>(script), std::move(a),
                                           [s] { return s->now; });
  }
  void at(std::uint64_t ns) { script->now = ns; }
  void push(std::uint64_t pts) { script->frames.push_back(frame_at(pts)); }
  // The first picture, at 0 and now: the clock runs from here.
  void start() {
    push(0);
    player->step();
  }
};

TEST(VideoPlayerClock, DueFramesShowNewestAndLeaveTheNextPending) {
  struct Case {
    const char* name;
    std::uint64_t clock;
    std::vector<std::uint64_t> pts;
    std::uint64_t shown;  // last shown pts (0: only the first picture)
    bool pending;
  };
  const Case cases[] = {
      {"frame exactly at the clock is due", 40 * ms, {40 * ms}, 40 * ms, false},
      {"frame 1 ns ahead stays pending", 40 * ms, {40 * ms + 1}, 0, true},
      {"all due frames shown, newest last", 100 * ms, {20 * ms, 40 * ms, 80 * ms, 120 * ms}, 80 * ms, true},
  };
  for (const auto& c : cases) {
    Rig r;
    r.start();
    for (auto p : c.pts) r.push(p);
    r.at(c.clock);
    r.player->step();
    EXPECT_EQ(app::to_ns(r.player->last_shown_pts), c.shown) << c.name;
    EXPECT_EQ(r.player->pending_frame.has_value(), c.pending) << c.name;
  }
}

TEST(VideoPlayerClock, LateFramesAndResynchronisationAtTheirBounds) {
  struct Case {
    const char* name;
    std::uint64_t lag;
    std::uint32_t late;
    std::uint32_t skips;
  };
  const Case cases[] = {
      {"0.2 s late is not late", 200 * ms, 0, 0},
      {"200,000,001 ns is late", 200 * ms + 1, 1, 0},
      {"2.000000000 s shows the frame", 2 * sec, 1, 0},
      {"2.000000001 s resynchronises", 2 * sec + 1, 0, 1},
  };
  for (const auto& c : cases) {
    Rig r;
    // Arm the lag checks with one frame on time.
    r.start();
    ASSERT_TRUE(r.player->in_sync) << c.name;
    r.push(10 * sec);
    r.at(10 * sec + c.lag);
    EXPECT_TRUE(r.player->step()) << c.name;
    EXPECT_EQ(r.player->late_frames, c.late) << c.name;
    EXPECT_EQ(r.player->skips, c.skips) << c.name;
    if (c.skips) {
      ASSERT_EQ(r.script->seeks.size(), 1u);
      EXPECT_EQ(app::to_ns(r.script->seeks[0]), 10 * sec + c.lag) << "seeks the session to the clock";
      EXPECT_EQ(app::to_ns(r.player->last_shown_pts), 0u) << "the stale frame is dropped";
    }
  }
}

// A late frame is put down to a starved machine only when the player had no
// chance to show it on time: its frame loop did not step within the late
// limit, or the decoder had not delivered a frame a step found due. A clock
// that runs ahead while the loop keeps pace is the player's own lateness, and
// a pause is no stall; the frames a starved decoder still owes at a pause, and
// a stall after a resume, are the machine's.
TEST(VideoPlayerClock, LateFramesAreCountedStarvedOnlyWhenTheMachineHeldThemUp) {
  struct Case {
    const char* name;
    std::uint64_t wall, heard;  // at the step that finds frame 100 ms late
    bool delivered_early;       // frame 100 ms was in the channel at the step before
    std::optional<std::uint64_t> paused_at, resumed_at;  // after the step before
    std::uint32_t starved;
  };
  const Case cases[] = {
      {"the clock ran ahead while the loop kept pace", 100 * ms, 400 * ms, true, {}, {}, 0},
      {"the loop stalled past the late limit", 350 * ms, 350 * ms, true, {}, {}, 1},
      {"the step before found it due but not decoded", 100 * ms, 350 * ms, false, {}, {}, 1},
      {"a pause and a resume are no stall", 5 * sec, 400 * ms, true, 60 * ms, 5 * sec - 10 * ms, 0},
      {"the decoder still owed it at a pause", 100 * ms, 350 * ms, false, 60 * ms, {}, 1},
      {"the loop stalled after a resume", 5 * sec + 300 * ms, 400 * ms, true, 60 * ms, 5 * sec, 1},
  };
  for (const auto& c : cases) {
    Rig r(true);
    r.start();
    // The step before: 50 ms in, the sound at 50 ms, or already at 150 ms with the frame not yet decoded.
    if (c.delivered_early) r.push(100 * ms);
    r.at(50 * ms);
    r.audio->pos = Duration::from_millis(c.delivered_early ? 50 : 150);
    r.player->step();
    for (const auto& toggle : {c.paused_at, c.resumed_at})
      if (toggle) {
        r.at(*toggle);
        r.player->toggle_pause();
      }
    if (!c.delivered_early) r.push(100 * ms);
    r.at(c.wall);
    r.audio->pos = Duration::from_nanos(c.heard);
    r.player->step();
    EXPECT_EQ(app::to_ns(r.player->last_shown_pts), 100 * ms) << c.name;
    EXPECT_EQ(r.player->late_frames, 1u) << c.name;
    EXPECT_EQ(r.player->late_starved, c.starved) << c.name;
  }
}

// The clock, and the sound with it, stands at the start or the seek target
// until a picture for it has been shown, however long decoding takes; from
// then on the frames come on time.
TEST(VideoPlayerClock, TheClockWaitsForThePictureAtTheStartAndAfterASeek) {
  struct Case {
    const char* name;
    bool audio;
    std::optional<std::uint64_t> seek;  // seek here after a second of play
    bool paused;                        // pause before the seek, play once the picture is back
    std::uint64_t first_pts;
  };
  const Case cases[] = {
      {"start, wall clock", false, std::nullopt, false, 0},
      {"start, sound", true, std::nullopt, false, 0},
      {"start, first frame after 0", false, std::nullopt, false, 30 * ms},
      {"seek while playing, wall clock", false, 10 * sec, false, 10 * sec},
      {"seek while playing, sound", true, 10 * sec, false, 10 * sec},
      {"seek while paused, sound", true, 10 * sec, true, 10 * sec},
  };
  const std::uint64_t decoding = 700 * ms;  // how long the picture takes
  for (const auto& c : cases) {
    Rig r(c.audio);
    auto hears = [&](std::uint64_t at) {
      if (r.audio) r.audio->pos = Duration::from_nanos(at);
    };
    std::uint64_t t = 0;
    if (c.seek) {
      r.start();
      t = 1 * sec;
      r.at(t);
      hears(t);
      if (c.paused) r.player->toggle_pause();
      r.player->seek_to(Duration::from_nanos(*c.seek));
      if (r.audio) r.audio->land();
    }
    const std::uint64_t held = c.seek.value_or(0);
    // Decoding takes a while; a device left running would have moved on meanwhile.
    t += decoding;
    r.at(t);
    hears(held + decoding);
    r.player->step();
    EXPECT_EQ(app::to_ns(r.player->position()), held) << c.name;
    if (r.audio) {
      EXPECT_FALSE(r.audio->playing) << c.name << ": the sound waits for the picture";
    }
    hears(held);
    r.push(c.first_pts);
    EXPECT_TRUE(r.player->step()) << c.name;
    EXPECT_EQ(app::to_ns(r.player->last_shown_pts), c.first_pts) << c.name;
    EXPECT_FALSE(r.player->holding) << c.name;
    if (c.paused) {
      if (r.audio) {
        EXPECT_FALSE(r.audio->playing) << c.name << ": still paused";
      }
      r.player->toggle_pause();
    }
    if (r.audio) {
      EXPECT_TRUE(r.audio->playing) << c.name;
    }
    // A second of frames, each stepped at its time.
    for (std::uint64_t f = 1; f <= 25; ++f) {
      const std::uint64_t pts = c.first_pts + f * 40 * ms;
      r.push(pts);
      r.at(t + (pts - c.first_pts) + (c.first_pts - held));
      hears(pts);
      r.player->step();
      EXPECT_EQ(app::to_ns(r.player->last_shown_pts), pts) << c.name << " frame " << f;
    }
    EXPECT_EQ(r.player->late_frames, 0u) << c.name;
    EXPECT_EQ(r.player->skips, 0u) << c.name;
  }
}

TEST(VideoPlayerClock, ASeekThatSettlesWithoutAPictureLetsTheClockGoOnAndShowsLaterFramesUncounted) {
  Rig r;
  r.start();
  r.player->seek_to(Duration::from_millis(5000));
  r.script->settled = true;  // past the last frame: nothing comes
  r.at(1 * sec);
  r.player->step();
  EXPECT_FALSE(r.player->holding);
  EXPECT_FALSE(r.player->seek_target);
  r.script->settled = false;
  r.at(31 * sec);
  EXPECT_EQ(r.player->position().as_millis(), 35'000u);
  // Frames of any lag are shown without counting until one is within 2 s of the clock.
  r.push(6 * sec);
  r.player->step();
  EXPECT_EQ(r.player->late_frames, 0u);
  EXPECT_EQ(r.player->skips, 0u);
  EXPECT_FALSE(r.player->in_sync);
  r.push(34 * sec);
  r.player->step();
  EXPECT_TRUE(r.player->in_sync) << "a frame within 2 s arms the checks";
  EXPECT_EQ(r.player->late_frames, 0u);
}

TEST(VideoPlayerClock, SeekDropsEarlierFramesAndShowsTheFirstAtOrAfterTheTarget) {
  Rig r;
  r.start();
  ASSERT_TRUE(r.player->bitmap);
  r.player->seek_to(Duration::from_millis(5000));
  EXPECT_FALSE(r.player->bitmap) << "seeking while playing clears the picture";
  EXPECT_TRUE(r.player->seek_target);
  r.push(4900 * ms);
  r.push(5100 * ms);  // ahead of the clock but reaches the seek
  r.player->step();
  EXPECT_EQ(app::to_ns(r.player->last_shown_pts), 5100 * ms);
  EXPECT_FALSE(r.player->seek_target);
  EXPECT_TRUE(r.player->in_sync);
}

TEST(VideoPlayerClock, SeekingWhilePausedKeepsTheOldPicture) {
  Rig r;
  r.start();
  r.player->toggle_pause();
  const auto id = r.player->bitmap->id();
  r.player->seek_to(Duration::from_millis(3000));
  ASSERT_TRUE(r.player->bitmap);
  EXPECT_EQ(r.player->bitmap->id(), id);
  r.push(3000 * ms);
  r.at(50 * sec);
  r.player->step();
  EXPECT_EQ(app::to_ns(r.player->last_shown_pts), 3000 * ms) << "shown although the paused clock stands still";
  EXPECT_EQ(r.player->position().as_millis(), 3000u);
}

TEST(VideoPlayerClock, PauseWithoutAudioResumesFromThePausedPosition) {
  Rig r;
  r.start();
  r.at(1 * sec);
  r.player->toggle_pause();
  EXPECT_EQ(r.player->position().as_millis(), 1000u);
  r.at(9 * sec);
  EXPECT_EQ(r.player->position().as_millis(), 1000u);
  r.player->toggle_pause();
  r.at(9 * sec + 500 * ms);
  EXPECT_EQ(r.player->position().as_millis(), 1500u);
  EXPECT_EQ(r.script->pauses, 1);
  EXPECT_EQ(r.script->resumes, 1);
}

TEST(VideoPlayerClock, AudioEndingEarlyHandsTheClockOnSmoothly) {
  Rig r(true);
  r.start();
  r.audio->pos = Duration::from_millis(4200);
  r.at(100 * sec);
  EXPECT_EQ(r.player->position().as_millis(), 4200u);
  r.audio->alive = false;
  r.audio->error = "device lost";
  EXPECT_TRUE(r.player->step()) << "retiring the audio is a change";
  EXPECT_FALSE(r.player->has_audio());
  EXPECT_EQ(r.player->audio_error, "device lost");
  r.at(100 * sec + 300 * ms);
  EXPECT_EQ(r.player->position().as_millis(), 4500u);
}

TEST(VideoPlayerClock, WhileTheAudioHasNotMovedToASeekTheClockHoldsAtTheTarget) {
  // Backwards while playing: the output still reports 20 s for a moment.
  Rig r(true);
  r.start();
  r.audio->pos = Duration::from_millis(20'000);
  r.push(20'000 * ms);
  r.player->step();
  ASSERT_EQ(app::to_ns(r.player->last_shown_pts), 20'000 * ms);
  r.player->seek_by(-10'000);
  EXPECT_EQ(r.player->position().as_millis(), 10'000u);
  r.push(10'000 * ms);
  r.push(10'040 * ms);
  r.player->step();
  EXPECT_EQ(app::to_ns(r.player->last_shown_pts), 10'000 * ms) << "the next frame waits for the clock";
  EXPECT_EQ(r.player->skips, 0u) << "not resynchronised back to the old place";
  EXPECT_EQ(r.player->late_frames, 0u);
  ASSERT_EQ(r.script->seeks.size(), 1u);
  r.audio->land();
  r.audio->pos = Duration::from_millis(10'050);
  r.player->step();
  EXPECT_EQ(app::to_ns(r.player->last_shown_pts), 10'040 * ms);

  // Paused: two seeks add up from the target of the first, and pausing again keeps the target.
  Rig p(true);
  p.start();
  p.audio->pos = Duration::from_millis(4'000);
  p.player->toggle_pause();
  p.player->seek_by(10'000);
  p.player->seek_by(10'000);
  EXPECT_EQ(p.player->position().as_millis(), 24'000u);
  p.player->toggle_pause();
  p.player->toggle_pause();
  EXPECT_EQ(p.player->position().as_millis(), 24'000u);
  p.audio->land();
  EXPECT_EQ(p.player->position().as_millis(), 24'000u);
}

TEST(VideoPlayerClock, AFrameFailureIsNotErasedByTheEndOfTheStream) {
  Rig r;
  VideoFrame bad = frame_at(0);
  bad.width = 3;  // the pixel count no longer matches
  r.script->frames.push_back(bad);
  r.script->closed = true;
  r.player->step();
  EXPECT_TRUE(r.player->ended);
  ASSERT_TRUE(r.player->fatal_text);
  EXPECT_TRUE(r.player->fatal_text->starts_with("bad video frame: ")) << *r.player->fatal_text;
}

TEST(VideoPlayerClock, AFrameOfAnotherSizeBuildsANewBitmap) {
  Rig r;
  r.push(0);
  r.player->step();
  const auto id = r.player->bitmap->id();
  r.push(0);
  r.player->step();
  EXPECT_EQ(r.player->bitmap->id(), id) << "same size: planes replaced in place";
  r.script->frames.push_back(frame_at(0, 4, 2));
  r.player->step();
  EXPECT_NE(r.player->bitmap->id(), id);
  EXPECT_EQ(r.player->bitmap->w(), 4u);
}

// ---- the session rules of the App ----

app::PlayRequest movie(std::string path = "movies/a/a.mkv") {
  app::PlayRequest r;
  r.kind = app::PlayKind::movie;
  r.media_id = 7;
  r.title = "A";
  r.media_path = std::move(path);
  return r;
}

std::shared_ptr<Script> start_playing(app::App& a) {
  auto script = std::make_shared<Script>();
  auto s = script;
  auto vp = std::make_shared<VideoPlayer>(std::make_unique<ScriptedSource>(script), nullptr, [s] { return s->now; });
  // The first picture at 0 starts the clock.
  script->frames.push_back(frame_at(0));
  vp->step();
  a.playback.player->video.v = app::VideoState::Playing{std::move(vp)};
  return script;
}

TEST(PlayerSession, OnlyTheNewestEpochsEventsApply) {
  app::App a = app::App::default_();
  a.open_player(movie());
  const auto first = a.playback.player->epoch;
  a.open_player(movie("movies/b/b.mkv"));
  const auto second = a.playback.player->epoch;
  EXPECT_GT(second, first);
  a.handle_event(app::AppEvent::VideoOpenStage{first, 2});
  EXPECT_EQ(std::get<app::VideoState::Opening>(a.playback.player->video.v).stage, 0);
  a.handle_event(app::AppEvent::VideoOpened{base::fail("boom"), first});
  EXPECT_TRUE(std::holds_alternative<app::VideoState::Opening>(a.playback.player->video.v));
  a.handle_event(app::AppEvent::VideoOpenStage{second, 1});
  EXPECT_EQ(std::get<app::VideoState::Opening>(a.playback.player->video.v).stage, 1);
  a.handle_event(app::AppEvent::VideoOpened{base::fail("HTTP 500"), second});
  ASSERT_TRUE(std::holds_alternative<app::VideoState::Failed>(a.playback.player->video.v));
  a.handle_event(app::AppEvent::VideoOpenStage{second, 2});
  EXPECT_TRUE(std::holds_alternative<app::VideoState::Failed>(a.playback.player->video.v)) << "a late stage changes nothing";
  // Retry opens the same request under a new epoch.
  a.update(app::PlayerMsg(app::player_msg::Retry{}));
  EXPECT_GT(a.playback.player->epoch, second);
  EXPECT_EQ(a.playback.player->media_path, "movies/b/b.mkv");
}

TEST(PlayerSession, SeekIndicatorSumsRelativeSeeksWithinASecond) {
  struct Case {
    std::vector<std::pair<float, std::int64_t>> seeks;
    std::optional<std::int64_t> indicator;
  };
  const Case cases[] = {
      {{{1.0f, 10'000}, {1.5f, 10'000}, {2.2f, 10'000}}, 30'000},
      {{{1.0f, 10'000}, {1.5f, -10'000}}, std::nullopt},
      {{{1.0f, 10'000}, {2.5f, 10'000}}, 10'000},
  };
  for (const auto& c : cases) {
    app::App a = app::App::default_();
    a.open_player(movie());
    start_playing(a);
    for (auto [t, d] : c.seeks) {
      a.now = at(t);
      a.update(app::PlayerMsg(app::player_msg::SeekBy{d}));
    }
    EXPECT_EQ(a.playback.player->seek_indicator_ms, c.indicator);
  }
}

TEST(PlayerSession, TapsOnOneHalfWithinTheDoubleTapTimeSeek) {
  struct Case {
    float x1, x2, gap;
    bool chrome_after;
    std::optional<std::int64_t> indicator;
  };
  const Case cases[] = {
      {0.8f, 0.9f, 0.4f, false, 10'000},   // right: forwards, chrome as the first tap left it
      {0.1f, 0.2f, 0.4f, false, -10'000},  // left: backwards
      {0.8f, 0.9f, 0.5f, true, std::nullopt},  // too slow: flips twice
      {0.1f, 0.9f, 0.2f, true, std::nullopt},  // other half: never seeks
  };
  for (const auto& c : cases) {
    app::App a = app::App::default_();
    a.open_player(movie());
    start_playing(a);
    a.now = at(10);
    a.update(app::PlayerMsg(app::player_msg::Tap{c.x1}));
    a.now = at(10) + c.gap;
    a.update(app::PlayerMsg(app::player_msg::Tap{c.x2}));
    EXPECT_EQ(a.playback.player->chrome_visible, c.chrome_after) << c.gap;
    EXPECT_EQ(a.playback.player->seek_indicator_ms, c.indicator) << c.gap;
  }
}

TEST(PlayerSession, MediaCommandsDriveTheOpenPlayer) {
  namespace c = app::media_command;
  app::App a = app::App::default_();
  a.open_player(movie());
  auto script = start_playing(a);
  script->now = 20 * sec;
  auto send = [&](const app::MediaCommand& m) {
    const auto [value, code] = app::media_command_pair(m);
    a.handle_event(app::AppEvent::MediaControl{value, code});
  };
  send(app::MediaCommand(c::TogglePlay{}));
  EXPECT_TRUE(a.playback.player->playing()->paused);
  send(app::MediaCommand(c::SeekBy{-10'000}));
  ASSERT_EQ(script->seeks.size(), 1u);
  EXPECT_EQ(script->seeks[0].as_millis(), 10'000u);
  EXPECT_EQ(a.playback.player->seek_indicator_ms, -10'000);
  send(app::MediaCommand(c::SetPosition{12, 500'000'000}));
  ASSERT_EQ(script->seeks.size(), 2u);
  EXPECT_EQ(script->seeks[1].as_millis(), 12'500u);
  // Previous does nothing to a video; next finds no following episode for a movie.
  send(app::MediaCommand(c::Previous{}));
  send(app::MediaCommand(c::Next{}));
  ASSERT_TRUE(a.playback.player);
  EXPECT_EQ(script->seeks.size(), 2u);
  EXPECT_EQ(a.playback.player->media_path, "movies/a/a.mkv");
  send(app::MediaCommand(c::Stop{}));
  EXPECT_FALSE(a.playback.player);
}

TEST(PlayerSession, SeekToBelowZeroSeeksToTheStartAndChromeHidesAfterFourSeconds) {
  app::App a = app::App::default_();
  a.open_player(movie());
  auto script = start_playing(a);
  a.now = at(1);
  a.update(app::PlayerMsg(app::player_msg::SeekTo{-5000}));
  ASSERT_EQ(script->seeks.size(), 1u);
  EXPECT_EQ(app::to_ns(script->seeks[0]), 0u);
  a.tick(at(5.0));
  EXPECT_TRUE(a.playback.player->chrome_visible);
  a.tick(at(5.01));
  EXPECT_FALSE(a.playback.player->chrome_visible);
}

TEST(PlayerSession, DecodeFailureTurnsIntoTheFailedScreenAndOpenedWithoutSessionIsDropped) {
  app::App a = app::App::default_();
  a.open_player(movie());
  auto script = start_playing(a);
  script->closed = true;
  script->error = "AV1 decode error: bad OBU";
  a.tick(at(1));
  ASSERT_TRUE(std::holds_alternative<app::VideoState::Failed>(a.playback.player->video.v));
  EXPECT_EQ(std::get<app::VideoState::Failed>(a.playback.player->video.v).text, "decode failed: AV1 decode error: bad OBU");
  a.close_player();
  a.handle_event(app::AppEvent::VideoOpened{base::fail("late"), 1});
  EXPECT_FALSE(a.playback.player);
}

TEST(VideoPlayerClock, ASeekPastTheLastFrameLeavesThePictureAbsent) {
  Rig r;
  r.start();
  r.player->seek_to(Duration::from_millis(9000));
  // A Matroska seek reads on from the start; the session sends its last frame when it meets the end.
  r.push(2000 * ms);
  r.push(2960 * ms);
  r.script->settled = true;
  r.player->step();
  EXPECT_FALSE(r.player->bitmap) << "frames before the target are never shown";
  EXPECT_EQ(app::to_ns(r.player->last_shown_pts), 9000 * ms);
  EXPECT_TRUE(r.player->ended);
  EXPECT_FALSE(r.player->seek_target);
  EXPECT_FALSE(r.player->paused);
}

// How the sound of a clip ends: there was none, it played out, or its output failed.
enum class Sound { none, played_out, failed };

// A clip of 3 s with a frame at 0, 1 s and 2.96 s, played to its end in an App; with sound, the output leaves
// 10 ms after the last frame.
struct Ended {
  app::App a = app::App::default_();
  Rig rig;
  std::uint64_t epoch = 0;

  // `open` starts the player; by default a movie of 3 s.
  explicit Ended(Sound sound, const std::function<void(app::App&)>& open = {}) : rig(sound != Sound::none) {
    a.now = at(0.5);
    if (open) {
      open(a);
    } else {
      app::PlayRequest request = movie();
      request.duration_ms = 3000;
      a.open_player(request);
    }
    epoch = a.playback.player->epoch;
    rig.start();
    rig.push(1000 * ms);
    rig.push(2960 * ms);
    a.playback.player->video.v = app::VideoState::Playing{std::shared_ptr<VideoPlayer>(std::move(rig.player))};
    rig.at(2970 * ms);
    if (rig.audio) rig.audio->pos = Duration::from_millis(2970);
    a.tick(at(3));
    rig.script->settled = true;  // every frame has been decoded and shown
    a.tick(at(3.1));
    if (rig.audio) {
      if (sound == Sound::failed) rig.audio->error = "device lost";
      rig.audio->alive = false;
      a.tick(at(3.2));
    }
  }
  VideoPlayer* vp() const { return a.playback.player ? a.playback.player->playing() : nullptr; }
  app::PlayerScreen::Playing screen() const { return std::get<app::PlayerScreen::Playing>(a.playback.screen(a.now)->v); }
};

// At its end a clip keeps its last picture and is not paused; its clock runs on and the time reads it; the
// controls hide 4 s after the last activity; Play pauses it where it stands and plays it on from there.
TEST(PlayerSession, AtItsEndTheLastPictureStaysAndPlayTogglesPause) {
  for (const Sound sound : {Sound::none, Sound::played_out}) {
    SCOPED_TRACE(sound == Sound::none ? "silent" : "with sound");
    Ended e(sound);
    VideoPlayer* vp = e.vp();
    ASSERT_NE(vp, nullptr);
    ASSERT_TRUE(vp->ended);
    EXPECT_FALSE(vp->has_audio());
    EXPECT_FALSE(vp->paused);
    EXPECT_FALSE(vp->fatal_text);
    ASSERT_TRUE(vp->bitmap) << "the last picture stays";
    EXPECT_EQ(app::to_ns(vp->last_shown_pts), 2960 * ms);
    e.rig.at(10 * sec);
    EXPECT_EQ(e.screen().position_ms, 10'000u) << "the clock runs on past the end";
    EXPECT_FALSE(e.screen().paused);

    e.a.now = at(3.3);
    e.a.update(app::PlayerMsg(app::player_msg::Hover{}));
    e.a.tick(at(7.2));
    EXPECT_TRUE(e.a.playback.player->chrome_visible);
    e.a.tick(at(7.4));
    EXPECT_FALSE(e.a.playback.player->chrome_visible) << "hidden 4 s after the last activity";

    e.a.now = at(8);
    e.a.update(app::PlayerMsg(app::player_msg::TogglePause{}));
    ASSERT_EQ(e.vp(), vp) << "the same player";
    EXPECT_EQ(e.a.playback.player->epoch, e.epoch);
    EXPECT_TRUE(vp->paused);
    EXPECT_TRUE(e.a.playback.player->chrome_visible);
    e.rig.at(40 * sec);
    EXPECT_EQ(vp->position().as_millis(), 10'000u) << "the clock stands where it was paused";
    e.a.tick(at(30));
    EXPECT_TRUE(e.a.playback.player->chrome_visible) << "paused, the controls stay";
    EXPECT_TRUE(vp->bitmap);

    e.a.update(app::PlayerMsg(app::player_msg::TogglePause{}));
    EXPECT_FALSE(vp->paused);
    EXPECT_TRUE(e.rig.script->seeks.empty()) << "not started over";
    e.rig.at(41 * sec);
    EXPECT_EQ(vp->position().as_millis(), 11'000u) << "it plays on from where it stood";
  }
}

// Once the sound has played out, a seek that lands before the end opens the clip again there, with its sound;
// any other seek goes to the player as it is.
TEST(PlayerSession, ASeekBackAfterTheSoundPlayedOutOpensTheVideoAgainWithItsSound) {
  struct Case {
    const char* name;
    Sound sound;
    app::PlayerMsg msg;
    std::optional<std::int64_t> reopened_at;  // else the seek went to the player
    std::uint64_t seek_ms = 0;
  };
  const Case cases[] = {
      {"back by 10 s", Sound::played_out, app::player_msg::SeekBy{-10'000}, 2'000},
      {"to a place", Sound::played_out, app::player_msg::SeekTo{1'500}, 1'500},
      {"back to before the start", Sound::played_out, app::player_msg::SeekTo{-5'000}, 0},
      {"a double tap on the left", Sound::played_out, app::player_msg::Tap{0.2f}, 2'000},
      {"to the end itself", Sound::played_out, app::player_msg::SeekTo{3'000}, std::nullopt, 3'000},
      {"on past the end", Sound::played_out, app::player_msg::SeekBy{10'000}, std::nullopt, 22'000},
      {"silent from the start", Sound::none, app::player_msg::SeekBy{-10'000}, std::nullopt, 2'000},
      {"the sound failed", Sound::failed, app::player_msg::SeekBy{-10'000}, std::nullopt, 2'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ended e(c.sound);
    const auto& toasts = e.a.toasts.toasts;
    const bool told = std::any_of(toasts.begin(), toasts.end(), [](const auto& t) {
      return t.text == "audio failed, playing without sound (device lost)";
    });
    EXPECT_EQ(told, c.sound == Sound::failed);
    VideoPlayer* vp = e.vp();
    ASSERT_NE(vp, nullptr);
    e.rig.at(12 * sec);
    e.a.now = at(12);
    if (std::holds_alternative<app::player_msg::Tap>(c.msg.v)) {
      e.a.update(app::PlayerMsg(app::player_msg::Tap{0.1f}));
      e.a.now = at(12.3);
    }
    e.a.update(app::PlayerMsg(c.msg));
    ASSERT_TRUE(e.a.playback.player);
    if (c.reopened_at) {
      EXPECT_GT(e.a.playback.player->epoch, e.epoch);
      EXPECT_TRUE(std::holds_alternative<app::VideoState::Opening>(e.a.playback.player->video.v))
          << "the opening stages show";
      EXPECT_EQ(e.a.playback.player->resume_ms, *c.reopened_at);
      EXPECT_EQ(e.a.playback.player->duration_ms, std::optional<std::uint64_t>(3000));
      EXPECT_EQ(e.a.playback.player->media_path, "movies/a/a.mkv");
      EXPECT_TRUE(e.rig.script->seeks.empty());
    } else {
      EXPECT_EQ(e.a.playback.player->epoch, e.epoch);
      ASSERT_EQ(e.vp(), vp);
      ASSERT_EQ(e.rig.script->seeks.size(), 1u);
      EXPECT_EQ(e.rig.script->seeks[0].as_millis(), c.seek_ms);
    }
  }
}

api::EpisodeEntry episode(api::RecordId id, api::RecordId show, std::uint32_t number) {
  api::EpisodeEntry e;
  e.id = id;
  e.show_id = show;
  e.title = "Show";
  e.season = 1;
  e.episode = number;
  e.folder_path = "Show/Season 1";
  e.video_file = fmt::format("e{}.mkv", number);
  return e;
}

// An episode whose film plays to its end counts as ended, silent or once its sound has played out, so the next
// episode of its show follows with the toast that names it; the last one of the list stays on its last picture.
TEST(PlayerSession, AnEpisodePlayedToItsEndIsFollowedByTheNextOne) {
  const std::vector<api::EpisodeEntry> season = {episode(31, 4, 1), episode(32, 4, 2)};
  for (const Sound sound : {Sound::none, Sound::played_out}) {
    SCOPED_TRACE(sound == Sound::none ? "silent" : "with sound");
    Ended e(sound, [&](app::App& a) { a.play_episode(season[0], 0, season); });
    ASSERT_TRUE(e.a.playback.player);
    EXPECT_EQ(e.a.playback.player->media_id, 32u);
    EXPECT_GT(e.a.playback.player->epoch, e.epoch);
    EXPECT_TRUE(std::holds_alternative<app::VideoState::Opening>(e.a.playback.player->video.v));
    const auto shown = library_records::toasts(e.a);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "up next: Show S01E02"), shown.end())
        << ::testing::PrintToString(shown);
  }
  Ended last(Sound::none, [&](app::App& a) { a.play_episode(season[1], 0, season); });
  ASSERT_NE(last.vp(), nullptr);
  EXPECT_TRUE(last.vp()->ended);
  EXPECT_EQ(last.a.playback.player->epoch, last.epoch);
  EXPECT_TRUE(last.vp()->bitmap);
}

TEST(PlayRequests, Episodes) {
  api::EpisodeEntry e = library_records::episode(3, 1, 3);
  e.title = "Pilot";
  e.subtitles = {"en.srt", "de.vtt"};
  const auto er = app::episode_play_request(e, 0);
  EXPECT_EQ(er.kind, app::PlayKind::episode);
  EXPECT_EQ(er.show_id, 7u);
  EXPECT_EQ(er.title, "Pilot S01E03");
  EXPECT_EQ(er.media_path, "shows/Night Shift/S1/e.mkv");
  EXPECT_EQ(er.subtitles_path, "shows/Night Shift/S1/de.vtt");
  EXPECT_FALSE(er.duration_ms);
}

// The next episode starts where continue watching left it, with the list it came from.
TEST(PlayerSession, NextEpisodeStartsFromItsSavedPosition) {
  const std::vector<api::EpisodeEntry> season = {episode(31, 4, 1), episode(32, 4, 2), episode(33, 4, 3)};
  app::App a = app::App::default_();
  api::ContinueWatchingItem movie_item, episode_item;
  movie_item.media_type = "movie";  // the same id as a movie is not the episode's
  movie_item.media_id = 33;
  movie_item.position_ms = 1'000;
  episode_item.media_type = "episode";
  episode_item.media_id = 33;
  episode_item.position_ms = 754'000;
  a.library.continue_watching.set(std::vector{movie_item, episode_item});

  a.play_episode(season[0], 0, season);
  a.update(app::PlayerMsg(app::player_msg::PlayNext{}));
  ASSERT_TRUE(a.playback.player);
  EXPECT_EQ(a.playback.player->media_id, 32u);
  EXPECT_EQ(a.playback.player->resume_ms, 0) << "no saved position: from the start";
  EXPECT_EQ(a.playback.player->media_path, "shows/Show/Season 1/e2.mkv");
  a.update(app::PlayerMsg(app::player_msg::PlayNext{}));
  EXPECT_EQ(a.playback.player->media_id, 33u);
  EXPECT_EQ(a.playback.player->resume_ms, 754'000);
  ASSERT_TRUE(a.playback.show_episodes);
  EXPECT_EQ(a.playback.show_episodes->episodes, season);
}

TEST(PlayerSession, NextEpisodeRefusesWhatHasNoNextOfItsShow) {
  const std::vector<api::EpisodeEntry> season = {episode(31, 4, 1), episode(32, 4, 2), episode(33, 4, 3)};
  struct Case {
    const char* what;
    std::function<void(app::App&)> setup;
  };
  const Case cases[] = {
      {"the last episode", [&](app::App& a) { a.play_episode(season[2], 0, season); }},
      {"a movie", [&](app::App& a) {
         a.play_episode(season[0], 0, season);
         a.open_player(movie());
       }},
      {"the list of another show", [&](app::App& a) {
         a.play_episode(season[0], 0, season);
         a.playback.show_episodes->show_id = 5;
       }},
      {"an episode missing from the list", [&](app::App& a) {
         a.play_episode(episode(40, 4, 9), 0, season);
       }},
      {"no list", [&](app::App& a) {
         a.play_episode(season[0], 0, season);
         a.playback.show_episodes.reset();
       }},
  };
  for (const auto& c : cases) {
    app::App a = app::App::default_();
    c.setup(a);
    const auto before = a.playback.player->request();
    const auto epoch = a.playback.player->epoch;
    a.update(app::PlayerMsg(app::player_msg::PlayNext{}));
    ASSERT_TRUE(a.playback.player) << c.what;
    EXPECT_EQ(a.playback.player->epoch, epoch) << c.what << ": nothing was opened";
    EXPECT_EQ(a.playback.player->media_path, before.media_path) << c.what;
  }
  app::App closed = app::App::default_();
  closed.playback.show_episodes = app::ShowEpisodes{4, season};
  closed.update(app::PlayerMsg(app::player_msg::PlayNext{}));
  EXPECT_FALSE(closed.playback.player) << "no player: nothing opens";
}

TEST(PlayerScreen, FailureTextsChooseTheirExplanation) {
  struct Case {
    const char* text;
    const char* title;
    bool retry;
  };
  const Case cases[] = {
      {"video open failed: no AV1 video track", "this video needs re-encoding", false},
      {"video open failed: Malformed box", "this video file is damaged", false},
      {"no av1 video track; range", "this video needs re-encoding", false},
      {"stream open failed: request failed: connection refused", "couldn't reach the server", true},
      {"HTTP 503: Busy", "playback failed", true},
      // A range cut short after the probe is the line or the server, also when the demuxer wraps it.
      {"video open failed: demux: short range read: 100 of 805696 bytes", "the stream was cut off", true},
      {"Malformed packet: Range read failed: body exceeds 1048576 bytes", "the stream was cut off", true},
      {"stream open failed: server does not support ranges (HTTP 403)", "couldn't reach the server", true},
      // The whole text is lower-cased by the Unicode mapping: the Kelvin sign is a "k".
      {"video open failed: no AV1 video trac\u212A", "this video needs re-encoding", false},
      {"\xff\xfe MALFORMED ΣΑΣ", "this video file is damaged", false},
  };
  for (const auto& c : cases) {
    const auto s = app::player::failure_screen(c.text);
    EXPECT_EQ(s.title, c.title) << c.text;
    EXPECT_EQ(s.retry, c.retry) << c.text;
  }
  EXPECT_EQ(app::player::failure_screen("HTTP 503: Busy").message, "HTTP 503: Busy");
}

TEST(PlayerScreen, SubtitleDelayAndCueEnd) {
  app::App a = app::App::default_();
  a.open_player(movie());
  a.playback.player->subtitle_delay_ms = 500;
  a.playback.player->cues = {{"hello", 10'000, 12'000}};
  auto script = start_playing(a);
  script->now = 10'500 * ms;
  EXPECT_EQ(a.playback.player->current_cue(), "hello");
  script->now = 12'500 * ms;
  EXPECT_EQ(a.playback.player->current_cue(), std::nullopt) << "t equal to the end hides the cue";
}

}  // namespace
}  // namespace player_test
