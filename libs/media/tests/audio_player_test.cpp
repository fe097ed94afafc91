// The player driven through SDL's dummy driver (real-time pacing) and its disk
// driver (records what was played, here without pacing).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "audio_fixtures.hpp"
#include "base/thread.hpp"
#include "support/sources.hpp"
#include "support/threads.hpp"
#include "media/audio/player.hpp"

namespace {

namespace fx = audio_fixtures;
using namespace std::chrono_literals;
using media::audio::AudioPlayer;
using media::audio::Duration;

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Paused, the decode thread fills the queue to its bound and then waits for room.
bool queue_fills(media::audio::PlaybackShared& shared) {
  return wait_for(
      [&] {
        std::lock_guard lk(shared.queue_lock);
        return shared.sample_queue.size() >= shared.queue_bound();
      },
      5s);
}

void use_driver(const char* driver) {
  setenv("SDL_AUDIODRIVER", driver, 1);
  unsetenv("SDL_DISKAUDIODELAY");
}

std::filesystem::path tone_wav(const std::string& name, double secs, int channels = 2) {
  std::string expr = "0.5*sin(2*PI*440*t)+0.01";
  for (int c = 1; c < channels; ++c) expr += "|0.3*sin(2*PI*880*t)+0.01";
  return fx::make(name, {"-f", "lavfi", "-i", "aevalsrc=exprs='" + expr + "':s=48000:d=" + std::to_string(secs),
                         "-c:a", "pcm_f32le"});
}

AudioPlayer start(const std::filesystem::path& file) {
  auto d = media::audio::open_file(file);
  EXPECT_TRUE(d.has_value()) << d.error().text();
  auto p = AudioPlayer::start(std::move(*d));
  EXPECT_TRUE(p.has_value()) << p.error().text();
  return std::move(*p);
}

double secs(Duration d) { return d.as_secs_f64(); }

// The id of this process's thread of that name, or 0.
pid_t thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) return static_cast<pid_t>(std::stol(task.path().filename().string()));
  }
  return 0;
}

TEST(AudioPlayer, DiskDriverRecordsExactlyTheDecodedSamples) {
  // The demo clip holds an AV1 track beside the Opus one: only the audio may reach the output.
  const char* deps = std::getenv("ZUVFE_DEPS");
  const auto clip = (deps ? std::filesystem::path(deps) : std::filesystem::path(std::getenv("HOME")) / ".cache/zuvfe") /
                    "demo-media/movies/Harbor Lights (2019)/Harbor Lights (2019).mkv";
  ASSERT_TRUE(std::filesystem::exists(clip)) << clip;
  const auto recording = fx::temp_dir() / "played.f32";
  use_driver("disk");
  setenv("SDL_DISKAUDIOFILE", recording.c_str(), 1);
  // About ten times faster than real time; without any delay underruns would fill the disk with silence.
  setenv("SDL_DISKAUDIODELAY", "4", 1);

  std::vector<float> want;
  {
    auto d = media::audio::open_file(clip);
    ASSERT_TRUE(d.has_value()) << d.error().text();
    media::audio::Packet p;
    std::vector<float> chunk;
    while (d->reader->next_packet(p).value_or(false)) {
      if (p.track_id != d->track_id) continue;
      ASSERT_TRUE(d->next_chunk(p, chunk).has_value());
      want.insert(want.end(), chunk.begin(), chunk.end());
    }
  }
  {
    AudioPlayer player = start(clip);
    ASSERT_TRUE(wait_for([&] { return player.is_finished(); }, 30s));
    EXPECT_TRUE(wait_for([&] { return !player.thread_alive(); }, 2s));
    EXPECT_EQ(player.position(), Duration::from_nanos(want.size() / 2 * 1'000'000'000ull / 48000));
    EXPECT_FALSE(player.take_error().has_value());
  }
  auto played = fx::read_f32(recording);
  ASSERT_GE(played.size(), want.size());
  // Underruns play exact zeros; the decoded tone is compared without them.
  std::erase(played, 0.0f);
  std::erase(want, 0.0f);
  EXPECT_EQ(played, want);
  unsetenv("SDL_DISKAUDIOFILE");
}

// A seek lands on its target: the first sample played after it is the target's.
TEST(AudioPlayer, ASeekPlaysFromItsTarget) {
  // A quiet tone (so that playback is told from the zeros of the paused output) with one click at 3.000 s.
  const auto file = fx::make("click-at-3.ogg", {"-f", "lavfi", "-i",
                                                "aevalsrc=exprs='0.05*sin(2*PI*300*t)+if(gte(t,3)*lt(t,3.004),0.8,0)'"
                                                ":s=48000:d=5",
                                                "-c:a", "libopus", "-b:a", "96k"});
  ASSERT_FALSE(file.empty());
  const auto recording = fx::temp_dir() / "seek-played.f32";
  use_driver("disk");
  setenv("SDL_DISKAUDIOFILE", recording.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "4", 1);
  {
    auto d = media::audio::open_file(file);
    ASSERT_TRUE(d.has_value()) << d.error().text();
    ASSERT_EQ(d->channels, 1);
    // As the video player does: held silent until its picture, seeks landing meanwhile.
    auto p = AudioPlayer::start(std::move(*d), {.paused = true, .prompt_seeks = true});
    ASSERT_TRUE(p.has_value()) << p.error().text();
    AudioPlayer& player = *p;
    player.seek(Duration{3, 0});
    ASSERT_TRUE(wait_for([&] { return !player.seek_pending(); }, 5s));
    EXPECT_NEAR(secs(player.position()), 3.0, 0.0001);
    ASSERT_TRUE(queue_fills(player.shared_state()));
    player.play();
    ASSERT_TRUE(wait_for([&] { return secs(player.position()) > 3.2; }, 10s));
  }
  unsetenv("SDL_DISKAUDIOFILE");
  const auto played = fx::read_f32(recording);
  const auto first = std::find_if(played.begin(), played.end(), [](float v) { return v != 0.0f; });
  ASSERT_NE(first, played.end()) << "nothing was played";
  const auto click = std::find_if(first, played.end(), [](float v) { return std::fabs(v) > 0.3f; });
  ASSERT_NE(click, played.end()) << "the click was not played";
  EXPECT_LT(click - first, 96) << "the click came " << double(click - first) / 48.0 << " ms after the first sample";
}

TEST(AudioPlayer, PositionPauseSeekPeakAndSpectrum) {
  use_driver("dummy");
  AudioPlayer player = start(tone_wav("player-tone.wav", 3.0));
  EXPECT_FALSE(player.is_paused());
  ASSERT_TRUE(wait_for([&] { return secs(player.position()) > 0.2; }, 3s));
  EXPECT_GT(player.peak_level(), 0.45f);
  EXPECT_LE(player.peak_level(), 1.0f);

  auto first = player.spectrum();  // asks for the analysis
  ASSERT_TRUE(wait_for([&] { return player.spectrum()[12] > 0.3f; }, 3s));  // 440 and 880 Hz sit in bands 9 to 12
  (void)first;

  // A pause does not move the position on to the end of what the device was last handed: it plays that out in
  // real time, so across a pause the position gains no more than the time that passed.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(15ms);
    const auto t0 = std::chrono::steady_clock::now();
    const Duration p0 = player.position();
    player.pause();
    const Duration p1 = player.position();
    const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    player.play();
    EXPECT_LE(secs(p1) - secs(p0), passed + 0.001) << "pause " << i;
  }

  // Paced by the output's own calls, not by time: once a call that began
  // after the pause has finished, the position holds across further calls.
  auto& shared = player.shared_state();
  const auto calls_after = [&](std::uint64_t n) {
    const std::uint64_t from = shared.output_calls.load();
    return wait_for([&] { return shared.output_calls.load() >= from + n; }, 10s);
  };
  player.pause();
  EXPECT_TRUE(player.is_paused());
  ASSERT_TRUE(calls_after(2));  // a call in flight may still finish
  const Duration held = player.position();
  ASSERT_TRUE(calls_after(3));
  EXPECT_EQ(player.position(), held);
  player.play();
  ASSERT_TRUE(wait_for([&] { return player.position() > held; }, 3s));

  // The output plays in real time: after the seek lands at 2 s the position
  // can be ahead by no more than the time since the seek (and one buffer).
  const auto seek_at = std::chrono::steady_clock::now();
  player.seek(Duration{2, 0});
  ASSERT_TRUE(wait_for([&] { return secs(player.position()) >= 2.0; }, 3s));
  const double position = secs(player.position());
  const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - seek_at).count();
  EXPECT_LT(position, 2.0 + since + 0.15);

  ASSERT_TRUE(wait_for([&] { return player.is_finished(); }, 5s));
  ASSERT_TRUE(wait_for([&] { return !player.thread_alive(); }, 1s));
  EXPECT_NEAR(secs(player.position()), 3.0, 0.001);
  // Once the thread has ended, seeks are no longer served.
  player.seek(Duration{0, 500'000'000});
  std::this_thread::sleep_for(100ms);
  EXPECT_NEAR(secs(player.position()), 3.0, 0.001);
  EXPECT_FALSE(player.take_error().has_value());
}

TEST(AudioPlayer, PositionMovesBetweenTheOutputsCallsAndNeverBack) {
  use_driver("dummy");
  AudioPlayer player = start(tone_wav("player-smooth.wav", 3.0));
  ASSERT_TRUE(wait_for([&] { return secs(player.position()) > 0.1; }, 3s));
  auto& shared = player.shared_state();
  const std::uint64_t from = shared.output_calls.load();
  std::set<std::uint64_t> seen;
  Duration last = player.position();
  while (shared.output_calls.load() < from + 4) {
    const Duration p = player.position();
    EXPECT_GE(p, last) << "went back";
    last = p;
    seen.insert(p.secs * 1'000'000'000ull + p.nanos);
    std::this_thread::sleep_for(1ms);
  }
  const std::uint64_t calls = shared.output_calls.load() - from;
  EXPECT_GT(seen.size(), 2 * calls + 2) << "the position moved only with the output's calls";
}

// A player that waits for a picture: silent from the start, and its seeks land while it is paused.
TEST(AudioPlayer, StartedPausedWithPromptSeeksLandsASeekWhilePaused) {
  use_driver("dummy");
  auto d = media::audio::open_file(tone_wav("player-held.wav", 3.0));
  ASSERT_TRUE(d.has_value()) << d.error().text();
  auto p = AudioPlayer::start(std::move(*d), {.paused = true, .prompt_seeks = true});
  ASSERT_TRUE(p.has_value()) << p.error().text();
  AudioPlayer& player = *p;
  EXPECT_TRUE(player.is_paused());
  auto& shared = player.shared_state();
  ASSERT_TRUE(queue_fills(shared));
  EXPECT_EQ(player.position(), Duration{}) << "nothing was played";
  player.seek(Duration{2, 0});
  ASSERT_TRUE(wait_for([&] { return !player.seek_pending(); }, 5s)) << "the seek waited for playback";
  const double landed = secs(player.position());
  EXPECT_GE(landed, 2.0);
  EXPECT_LT(landed, 2.5);
  EXPECT_TRUE(player.is_paused());
  player.play();
  ASSERT_TRUE(wait_for([&] { return secs(player.position()) > landed + 0.05; }, 3s));
}

TEST(AudioPlayer, ASeekIsPendingUntilTheThreadAppliesIt) {
  use_driver("dummy");
  AudioPlayer player = start(tone_wav("player-pending.wav", 3.0));
  EXPECT_FALSE(player.seek_pending());
  // Paused with a full queue the thread waits for room and leaves the target alone.
  player.pause();
  auto& shared = player.shared_state();
  ASSERT_TRUE(queue_fills(shared));
  // A target set before the loop is back at its wait for room would be taken at once.
  const pid_t audio_thread = thread_named("media-audio");
  ASSERT_NE(audio_thread, 0);
  ASSERT_TRUE(wait_for([&] { return media_test::thread_state(audio_thread) == 'S'; }, 5s));
  // The device plays out what it was handed before the pause; two calls later the position holds.
  const std::uint64_t paused_at = shared.output_calls.load();
  ASSERT_TRUE(wait_for([&] { return shared.output_calls.load() >= paused_at + 2; }, 10s));
  const Duration held = player.position();
  player.seek(Duration{2, 0});
  EXPECT_TRUE(player.seek_pending());
  const std::uint64_t from = shared.output_calls.load();
  ASSERT_TRUE(wait_for([&] { return shared.output_calls.load() >= from + 3; }, 10s));
  EXPECT_TRUE(player.seek_pending());
  EXPECT_EQ(player.position(), held);
  // Playing again, the thread takes it: no longer pending, and the position is the landed one.
  player.play();
  ASSERT_TRUE(wait_for([&] { return !player.seek_pending(); }, 5s));
  EXPECT_GE(secs(player.position()), 2.0);
  EXPECT_LT(secs(player.position()), 2.5);
  // After the thread has ended nothing is served, so nothing is pending.
  ASSERT_TRUE(wait_for([&] { return !player.thread_alive(); }, 5s));
  player.seek(Duration{0, 0});
  EXPECT_FALSE(player.seek_pending());
}

// The thread's waits, told by how often it wakes while paused, when nothing
// else wakes it: with the queue full it looks again after at most 100 ms;
// once the whole track is queued it looks every 25 ms until the queue has
// played out, a seek comes or the player stops.
TEST(AudioPlayer, WaitsForRoomAtMost100MsAndDrainsIn25MsSteps) {
  use_driver("dummy");
  struct Case {
    const char* name;
    double track_secs;
    double step_ms;
  };
  const Case cases[] = {{"waiting for room", 3.0, 100.0}, {"draining", 0.3, 25.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = media::audio::open_file(tone_wav(std::string("player-waits-") + std::to_string(c.track_secs) + ".wav",
                                              c.track_secs));
    ASSERT_TRUE(d.has_value()) << d.error().text();
    auto p = AudioPlayer::start(std::move(*d), {.paused = true});
    ASSERT_TRUE(p.has_value()) << p.error().text();
    auto& shared = p->shared_state();
    if (c.track_secs > 1.0) {
      ASSERT_TRUE(queue_fills(shared));
    } else {
      ASSERT_TRUE(wait_for([&] { return shared.source_done.load(); }, 5s));
    }
    const pid_t audio_thread = thread_named("media-audio");
    ASSERT_NE(audio_thread, 0);
    ASSERT_TRUE(wait_for([&] { return media_test::thread_state(audio_thread) == 'S'; }, 5s));
    const long before = media_test::voluntary_switches(audio_thread);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    const long woke = media_test::voluntary_switches(audio_thread) - before;
    const double passed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
    // Each wait lasts its full step, so there are no more wake-ups than steps;
    // a busy machine may delay some, never all.
    EXPECT_LE(woke, static_cast<long>(passed_ms / c.step_ms) + 2);
    EXPECT_GE(woke, static_cast<long>(1000.0 / c.step_ms / 4));
    EXPECT_TRUE(p->thread_alive());
    {
      std::lock_guard lk(shared.queue_lock);
      EXPECT_FALSE(shared.sample_queue.empty());
    }
    if (c.track_secs < 1.0) {
      // Played out, the thread ends within a step.
      p->play();
      EXPECT_TRUE(wait_for([&] { return !p->thread_alive(); }, 5s));
    }
  }
}

TEST(AudioPlayer, VolumeIsClampedAndScalesTheOutput) {
  use_driver("dummy");
  AudioPlayer player = start(tone_wav("player-short.wav", 0.3));
  EXPECT_EQ(player.volume(), 1.0f);
  const std::pair<float, float> cases[] = {{5.0f, 2.0f}, {-1.0f, 0.0f}, {0.25f, 0.25f}};
  for (auto [in, want] : cases) {
    player.set_volume(in);
    EXPECT_EQ(player.volume(), want);
  }
  // The output scales by the player's gain. Written into a state of its own,
  // so the player's running output cannot take the samples first.
  media::audio::PlaybackShared s(8000, 1);
  s.gain = player.shared_state().gain.load();
  s.sample_queue.assign({0.8f, -0.4f});
  std::vector<float> buf(4, 1.0f);
  media::audio::write_output(s, buf);
  EXPECT_EQ(buf, (std::vector<float>{0.2f, -0.1f, 0.0f, 0.0f}));
  EXPECT_EQ(s.samples_played.load(), 2u);
}

TEST(AudioPlayer, ErrorsAreReportedOnceEachStoredFirst) {
  use_driver("dummy");
  AudioPlayer player = start(tone_wav("player-errors.wav", 2.0));
  auto& s = player.shared_state();
  EXPECT_TRUE(player.thread_alive());
  media::audio::on_stream_error(s, "device removed");
  s.store_error(media::MediaError::AudioDecode{"malformed stream: invalid data"});
  EXPECT_FALSE(player.thread_alive());  // a lost stream counts as a dead thread
  auto first = player.take_error();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->text(), "audio decode failed: malformed stream: invalid data");
  auto second = player.take_error();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->text(), "audio output failed: output stream lost (device disconnected or suspended)");
  EXPECT_FALSE(player.take_error().has_value());
  EXPECT_TRUE(player.thread_alive());  // reported: back to whether the thread runs
}


TEST(AudioPlayer, ReaderFailureIsStoredAndWhatWasQueuedStillPlays) {
  use_driver("dummy");
  const auto file = tone_wav("player-fail.wav", 1.0);
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto d = media::audio::open_reader(std::make_unique<media::testing::FailingSource>(bytes, bytes.size() / 2, "connection reset by peer"), std::string("wav"));
  ASSERT_TRUE(d.has_value()) << d.error().text();
  auto p = AudioPlayer::start(std::move(*d));
  ASSERT_TRUE(p.has_value()) << p.error().text();
  ASSERT_TRUE(wait_for([&] { return p->is_finished(); }, 5s));
  // About half of the one-second track was read before the failure, and all of it was played.
  EXPECT_GT(secs(p->position()), 0.35);
  EXPECT_LT(secs(p->position()), 0.6);
  auto e = p->take_error();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->text(), "audio decode failed: connection reset by peer");
  EXPECT_TRUE(wait_for([&] { return !p->thread_alive(); }, 1s));
}

TEST(AudioPlayer, StartFailures) {
  {
    // The system refuses the thread.
    use_driver("dummy");
    const base::ThreadCreateOverride refuse([](std::string_view name, base::ThreadBody run) {
      if (name != "media-audio") return base::create_system_thread(name, std::move(run));
      return std::expected<std::thread, std::error_code>(
          std::unexpect, std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    auto d = media::audio::open_file(tone_wav("player-short.wav", 0.3));
    ASSERT_TRUE(d.has_value());
    auto p = AudioPlayer::start(std::move(*d));
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().text(), "audio output failed: spawn failed: Resource temporarily unavailable");
  }
  {
    use_driver("no-such-driver");
    auto d = media::audio::open_file(tone_wav("player-short.wav", 0.3));
    ASSERT_TRUE(d.has_value());
    auto p = AudioPlayer::start(std::move(*d));
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().text(), "audio output failed: no default output device");
  }
  {
    // More channels than the output library can open.
    use_driver("dummy");
    std::string exprs = "0.1";
    for (int c = 1; c < 12; ++c) exprs += "|0.1";
    auto file = fx::make("twelve.wav", {"-f", "lavfi", "-i", "aevalsrc=exprs=" + exprs + ":s=8000:d=0.2", "-c:a",
                                        "pcm_s16le"});
    auto d = media::audio::open_file(file);
    ASSERT_TRUE(d.has_value()) << d.error().text();
    EXPECT_EQ(d->channels, 12);
    auto p = AudioPlayer::start(std::move(*d));
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(p.error().is<media::MediaError::AudioOutput>());
    EXPECT_GT(p.error().text().size(), std::string("audio output failed: ").size()) << p.error().text();
  }
}

// A start whose thread reports a failure lets that thread go without waiting
// for its end: the start returns while the thread, its report sent, is still
// held back here.
TEST(AudioPlayer, AFailedStartDoesNotWaitForItsThread) {
  use_driver("no-such-driver");
  auto d = media::audio::open_file(tone_wav("player-held.wav", 0.3));
  ASSERT_TRUE(d.has_value());
  struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool returned = false, let_go = false, ended = false;
  };
  auto hold = std::make_shared<Hold>();
  const base::ThreadCreateOverride held([hold](std::string_view name, base::ThreadBody run) {
    if (name != "media-audio") return base::create_system_thread(name, std::move(run));
    return base::create_system_thread(name, [hold, run = std::move(run)]() mutable {
      run();
      std::unique_lock lk(hold->m);
      hold->cv.wait(lk, [&] { return hold->let_go; });
      hold->ended = true;
      hold->cv.notify_all();
    });
  });
  // A start that waited for its thread would wait here until this lets it go.
  std::thread watchdog([&] {
    std::unique_lock lk(hold->m);
    hold->cv.wait_for(lk, 10s, [&] { return hold->returned; });
    hold->let_go = true;
    hold->cv.notify_all();
  });
  auto p = AudioPlayer::start(std::move(*d));
  bool still_held = false;
  {
    std::lock_guard lk(hold->m);
    still_held = !hold->let_go;
    hold->returned = true;
  }
  hold->cv.notify_all();
  watchdog.join();
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().text(), "audio output failed: no default output device");
  EXPECT_TRUE(still_held) << "the start waited for its thread to end";
  std::unique_lock lk(hold->m);
  EXPECT_TRUE(hold->cv.wait_for(lk, 10s, [&] { return hold->ended; }));
}

TEST(AudioPlayer, DroppingStopsAndJoinsTheThread) {
  use_driver("dummy");
  const auto file = tone_wav("player-tone.wav", 3.0);
  for (int i = 0; i < 3; ++i) {
    auto player = std::make_unique<AudioPlayer>(start(file));
    player->pause();
    // The decode loop now fills the queue and waits for room.
    auto& s = player->shared_state();
    ASSERT_TRUE(wait_for([&] {
      std::lock_guard lk(s.queue_lock);
      return s.sample_queue.size() >= s.queue_bound();
    }, 10s));
    // Dropping it must end that wait and join the thread: a hang shows as a drop
    // that never finishes (the deadline only bounds the wait for it).
    std::atomic<bool> dropped{false};
    std::thread dropper([&] {
      player.reset();
      dropped = true;
    });
    const bool done = wait_for([&] { return dropped.load(); }, 30s);
    EXPECT_TRUE(done) << "dropping a paused player did not return";
    if (!done) std::quick_exit(1);  // the thread cannot be joined
    dropper.join();
  }
}

}  // namespace
