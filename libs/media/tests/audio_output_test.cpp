// The sound output's start and end against the window's: SDL's parts are
// started and stopped under one lock for the whole process.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <thread>

#include "gfx/sdl_parts.hpp"
#include "media/audio/output.hpp"
#include "support/tools.hpp"
#include "zuvfe_test/program.hpp"

namespace {

// A player's thread opens its output and closes it again, as a failed start's
// thread still does after the start has returned, while the window's loop
// starts and ends SDL's video on its own thread. Each sound start and stop is
// seen under the lock, and no two starts or stops are ever inside it at once.
TEST(AudioOutput, ItsStartAndEndNeverRunBesideAVideoStartOrStop) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  std::atomic<int> inside{0}, most{0}, sound_starts{0}, sound_stops{0}, video{0};
  const gfx::sdl::WatchOverride watch([&](std::uint32_t parts, bool starting) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    if (parts == SDL_INIT_AUDIO) ++(starting ? sound_starts : sound_stops);
    if (parts == SDL_INIT_VIDEO) ++video;
    // Room for a thread that did not take the lock to come in meanwhile.
    for (int i = 0; i < 100; ++i) std::this_thread::yield();
    --inside;
  });
  constexpr int rounds = 20;
  std::atomic<bool> sound_done{false};
  std::thread sound([&] {
    for (int i = 0; i < rounds; ++i) {
      auto s = media::audio::OutputStream::open(
          2, 48000, [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0f); }, {});
      EXPECT_TRUE(s) << s.error();
    }
    media::audio::OutputStream::release_thread_state();
    sound_done = true;
  });
  // The video starts and stops for as long as the sound does.
  std::thread window([&] {
    while (!sound_done) {
      if (gfx::sdl::start(SDL_INIT_VIDEO)) {
        gfx::sdl::stop(SDL_INIT_VIDEO);
      } else {
        ADD_FAILURE() << SDL_GetError();
        break;
      }
    }
    SDL_TLSCleanup();
  });
  sound.join();
  window.join();
  EXPECT_EQ(sound_starts.load(), rounds);
  EXPECT_EQ(sound_stops.load(), rounds);
  EXPECT_GT(video.load(), 0);
  EXPECT_EQ(most.load(), 1) << "two starts or stops of SDL's parts ran at once";
  EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u) << "a part is still counted as started";
}

std::string beside_window_path() { return zuvfe_test::program("media_sound_beside_window"); }

// The same beside the window's own loop, in a process of its own: the loop's
// video start and stop are both made under the lock, and none runs while a
// sound start or stop holds it, also when the loop ends just as a sound start
// holds it. Without a display the loop stops the video again as it starts.
TEST(AudioOutput, ItsStartAndEndNeverRunBesideTheWindowLoopsStartOrEnd) {
  const struct {
    std::string mode, window;
  } cases[] = {
      {"display", "ended"},
      {"no-display", "window: event loop: no display to open a window on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const auto run = media::testing::capture({beside_window_path(), c.mode});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "window: " + c.window +
                           "\n"
                           "sound: each start stopped\n"
                           "video starts and stops seen: 1 1\n"
                           "most starts or stops at once: 1\n"
                           "video started or stopped under another's lock: 0\n"
                           "parts still started: 0\n")
        << run.err;
  }
}

// A device that cannot be opened: the open fails with the library's text and
// its end stops the sound part again, the lock taken for the open having gone.
TEST(AudioOutput, AnOutputThatCannotOpenFailsAndLeavesNothingStarted) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto s = media::audio::OutputStream::open(9, 48000, [](std::span<float>) {}, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Unsupported number of audio channels.");
  EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), 0u) << "a part is still counted as started";
  media::audio::OutputStream::release_thread_state();
}

}  // namespace
