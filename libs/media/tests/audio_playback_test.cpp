// The routines that move samples: the decode-and-queue loop, seeks and the output callback.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio_fixtures.hpp"
#include "media/audio/player.hpp"
#include "support/threads.hpp"

namespace audio_playback_test {

namespace fx = audio_fixtures;
using namespace std::chrono_literals;
using media::audio::DecodeSide;
using media::audio::Duration;
using media::audio::PlaybackShared;

DecodeSide side_of(media::audio::AudioDecoder& d) {
  return DecodeSide{std::move(d.codec), std::move(d.reader), d.time_base, d.track_id};
}

std::filesystem::path wav(const std::string& name, const std::string& expr, int rate, double secs,
                          const char* codec = "pcm_s16le") {
  return fx::make(name, {"-f", "lavfi", "-i",
                         "aevalsrc=exprs='" + expr + "':s=" + std::to_string(rate) + ":d=" + std::to_string(secs),
                         "-c:a", codec});
}

template <class Pred>
bool wait_for(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::size_t queued(PlaybackShared& s) {
  std::lock_guard lk(s.queue_lock);
  return s.sample_queue.size();
}

// Runs fill_queue on its own thread; stops and joins it when dropped.
struct Filler {
  PlaybackShared& shared;
  DecodeSide side;
  std::optional<media::MediaError> error;
  std::atomic<bool> done{false};
  std::atomic<pid_t> tid{0};
  std::thread thread;
  Filler(PlaybackShared& s, DecodeSide d) : shared(s), side(std::move(d)) {
    thread = std::thread([this] {
      tid = media_test::current_tid();
      if (auto r = media::audio::fill_queue(side, shared); !r) error = r.error();
      done = true;
    });
  }
  ~Filler() {
    shared.stop = true;
    shared.wake.notify_all();
    thread.join();
  }
};

TEST(AudioPlayback, OutputTakesQueuedSamplesTimesGainThenSilence) {
  PlaybackShared s(48000, 2);
  for (int i = 0; i < 200; ++i) s.sample_queue.push_back(0.001f * float(i + 1));
  s.gain = 0.5f;
  std::vector<float> buf(512, 9.0f);
  media::audio::write_output(s, buf);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(buf[i], 0.001f * float(i + 1) * 0.5f) << i;
  for (int i = 200; i < 512; ++i) EXPECT_EQ(buf[i], 0.0f) << i;
  EXPECT_EQ(s.samples_played, 200u);
  EXPECT_TRUE(s.sample_queue.empty());
}

// The position moves on in real time from the start of the buffer just
// handed over and stops at its end; the next buffer starts where it ended.
TEST(AudioPlayback, HeardPositionMovesBetweenCallbacksUpToWhatWasHandedOver) {
  PlaybackShared s(1000, 1);  // one sample a millisecond
  s.sample_queue.assign(130, 0.1f);
  struct Step {
    const char* what;
    std::size_t callback;    // a device buffer of this many samples, or 0 for a read
    std::uint64_t after_ms;  // a read this long after the last callback
    std::uint64_t heard;
  };
  const Step steps[] = {
      {"buffer of 100", 100, 0, 0},
      {"at the callback: its first sample", 0, 0, 0},
      {"40 ms on", 0, 40, 40},
      {"at its end", 0, 100, 100},
      {"never past what was handed over", 0, 250, 100},
      {"underrun: 30 of 100", 100, 0, 0},
      {"continues where the last buffer ended", 0, 0, 100},
      {"20 ms on", 0, 20, 120},
      {"holds at what was handed over", 0, 60, 130},
      {"empty queue", 100, 0, 0},
      {"nothing taken: stands", 0, 5, 130},
  };
  std::uint64_t last = 0;
  for (const auto& st : steps) {
    if (st.callback) {
      std::vector<float> buf(st.callback);
      media::audio::write_output(s, buf);
      continue;
    }
    const auto mark = media::audio::read_mark(s);
    ASSERT_TRUE(mark) << st.what;
    const std::uint64_t heard = media::audio::heard_samples(*mark, mark->at_ns + st.after_ms * 1'000'000, 1000);
    EXPECT_EQ(heard, st.heard) << st.what;
    EXPECT_GE(heard, last) << st.what << ": went back";
    last = heard;
  }
}

TEST(AudioPlayback, PausedOrStoppedOutputIsSilentAndConsumesNothing) {
  PlaybackShared s(48000, 1);
  s.spectrum_wanted = true;
  for (int i = 0; i < 8 * 1024; ++i) s.sample_queue.push_back(0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * float(i) / 48000.0f));
  std::vector<float> buf(1024);
  for (int hop = 0; hop < 4; ++hop) media::audio::write_output(s, buf);
  const float lit = s.bands[12];
  ASSERT_GT(lit, 0.5f);
  const std::size_t left = s.sample_queue.size();
  s.paused = true;
  float prev = lit;
  for (int hop = 0; hop < 5; ++hop) {
    std::fill(buf.begin(), buf.end(), 7.0f);
    media::audio::write_output(s, buf);
    for (float v : buf) ASSERT_EQ(v, 0.0f);
    if (hop >= 1) {  // from the second silent hop the window no longer holds the tone
      EXPECT_LT(s.bands[12], prev) << hop;
    }
    prev = s.bands[12];
  }
  EXPECT_EQ(s.sample_queue.size(), left);
  EXPECT_EQ(s.samples_played, 4u * 1024);
  s.paused = false;
  s.stop = true;
  media::audio::write_output(s, buf);
  EXPECT_EQ(s.sample_queue.size(), left);
  for (float v : buf) ASSERT_EQ(v, 0.0f);
}

TEST(AudioPlayback, PeakOfEachBlockAgainstTheDecayedPeak) {
  struct Case {
    const char* value;
    float before, after;
  };
  for (const Case c : {Case{"0.3", 0.5f, 0.425f}, Case{"1.7", 0.5f, 1.0f}, Case{"0.3", 0.2f, 0.3f}}) {
    // 100 float samples: a single packet, a single block.
    const auto file = wav(std::string("peak-") + c.value + ".wav", c.value, 8000, 0.0125, "pcm_f32le");
    auto d = media::audio::open_file(file);
    ASSERT_TRUE(d.has_value()) << d.error().text();
    PlaybackShared s(d->sample_rate, d->channels);
    s.peak = c.before;
    auto side = side_of(*d);
    ASSERT_TRUE(media::audio::fill_queue(side, s).has_value());
    EXPECT_EQ(s.sample_queue.size(), 100u);
    EXPECT_FLOAT_EQ(s.peak, c.after) << c.value << " after " << c.before;
  }
}

TEST(AudioPlayback, QueueHoldsAtMostOneSecondAndPlaysEverySampleInOrder) {
  const auto file = wav("ramp.wav", "0.9*sin(2*PI*t*t*300)", 8000, 2.5);
  auto d = media::audio::open_file(file);
  ASSERT_TRUE(d.has_value()) << d.error().text();
  const auto want = fx::reference_decode(file);
  PlaybackShared s(d->sample_rate, d->channels);
  Filler filler(s, side_of(*d));
  ASSERT_TRUE(wait_for([&] { return queued(s) == 8000; }));  // full, the loop waits for room
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(queued(s), 8000u);
  std::vector<float> played, buf(300);
  std::size_t most = 0;
  while (!(filler.done && queued(s) == 0)) {
    most = std::max(most, queued(s));
    media::audio::write_output(s, buf);
    played.insert(played.end(), buf.begin(), buf.end());
    std::this_thread::sleep_for(200us);
  }
  EXPECT_LE(most, 8000u);
  EXPECT_FALSE(filler.error.has_value());
  EXPECT_EQ(s.samples_played, want.size());
  // Underruns show as zeros between blocks; the signal has no exact zeros after its first sample.
  std::erase(played, 0.0f);
  auto expected = want;
  std::erase(expected, 0.0f);
  EXPECT_EQ(played, expected);
}

TEST(AudioPlayback, SeekLandsOnTheSampleItReports) {
  const auto file = wav("seek.wav", "0.5*sin(2*PI*t*t*200)+0.001", 8000, 3.0);
  const auto want = fx::reference_decode(file);
  for (double target : {0.0, 1.3, 2.71}) {
    auto d = media::audio::open_file(file);
    ASSERT_TRUE(d.has_value());
    PlaybackShared s(d->sample_rate, d->channels);
    s.sample_queue.assign(10, 0.25f);
    s.spectrum_wanted = true;
    auto side = side_of(*d);
    media::audio::apply_seek(side, s, Duration::from_secs_f64(target));
    EXPECT_TRUE(s.sample_queue.empty());
    const std::uint64_t base = s.samples_played;
    EXPECT_NEAR(double(base) / 8000.0, target, 0.05) << target;
    Filler filler(s, std::move(side));
    ASSERT_TRUE(wait_for([&] { return queued(s) >= 100; }));
    std::lock_guard lk(s.queue_lock);
    for (std::size_t i = 0; i < 100; ++i) {
      ASSERT_EQ(s.sample_queue[i], want[base + i]) << target << " at " << i;
    }
  }
}

TEST(AudioPlayback, OpusSeekLandsOnItsTarget) {
  // A click at every whole second; after a seek the position is the target, and the first click
  // comes out when the position names its time. Near the start there is nothing to decode before
  // the target: the Ogg reader lands on the first packet, the Matroska reader one packet later.
  struct Case {
    const char* name;
    std::vector<double> targets;
  };
  const Case cases[] = {{"clicks.ogg", {0.0, 0.05, 1.5, 2.25, 3.0, 3.7}}, {"clicks.mka", {0.1, 1.5, 2.25, 3.0, 3.7}}};
  for (const auto& [name, targets] : cases) {
    SCOPED_TRACE(name);
    const auto file = fx::make(name, {"-f", "lavfi", "-i", "aevalsrc=exprs='if(lt(mod(t,1),0.004),0.8,0)':s=48000:d=6",
                                      "-c:a", "libopus", "-b:a", "96k"});
    ASSERT_FALSE(file.empty());
    for (double target : targets) {
      auto d = media::audio::open_file(file);
      ASSERT_TRUE(d.has_value()) << d.error().text();
      PlaybackShared s(d->sample_rate, d->channels);
      auto side = side_of(*d);
      media::audio::apply_seek(side, s, Duration::from_secs_f64(target));
      const double base = double(s.samples_played) / 48000.0;
      EXPECT_NEAR(base, target, 1.0 / 48000) << target;
      Filler filler(s, std::move(side));
      ASSERT_TRUE(wait_for([&] { return queued(s) == 48000 || filler.done; }));
      std::lock_guard lk(s.queue_lock);
      std::size_t i = 0;
      while (i < s.sample_queue.size() && std::fabs(s.sample_queue[i]) < 0.3f) ++i;
      ASSERT_LT(i, s.sample_queue.size()) << target;
      const double heard = base + double(i) / 48000.0;
      EXPECT_NEAR(heard, std::ceil(target), 0.002) << "seek to " << target << ": click heard at " << heard;
    }
  }
}

TEST(AudioPlayback, SeekWaitingForRoomIsAppliedOnceTheOutputTakesSamples) {
  const auto file = wav("long.wav", "0.5*sin(2*PI*440*t)+0.01", 8000, 3.0);
  auto d = media::audio::open_file(file);
  ASSERT_TRUE(d.has_value());
  PlaybackShared s(d->sample_rate, d->channels);
  Filler filler(s, side_of(*d));
  ASSERT_TRUE(wait_for([&] { return queued(s) == 8000; }));
  // A target set before the loop is back at its wait would be taken at once.
  ASSERT_TRUE(wait_for([&] { return filler.tid != 0 && media_test::thread_state(filler.tid) == 'S'; }));
  {
    std::lock_guard lk(s.seek_lock);
    s.seek_target = Duration{0, 200'000'000};
  }
  s.wake.notify_all();
  std::this_thread::sleep_for(250ms);  // the loop waits for room and does not look at the target
  EXPECT_EQ(queued(s), 8000u);
  EXPECT_EQ(s.samples_played, 0u);
  std::vector<float> buf(100);
  media::audio::write_output(s, buf);
  EXPECT_TRUE(wait_for([&] { return s.samples_played == 1600; }));
  EXPECT_TRUE(wait_for([&] { return queued(s) == 8000; }));
}

}  // namespace audio_playback_test
