// The window's loop runs on this thread while a player's thread opens and
// closes the sound output again and again, in a fresh process: the event loop
// exists once per process. Every start and stop of SDL's parts is watched
// under their lock, and the window's loop ends while a sound start or stop
// holds it, so that the loop's own video stop comes then. Prints what was
// seen. With "no-display" there is no display to open the window on: the
// loop starts the video and stops it again at once.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "gfx/scene/scene.hpp"
#include "gfx/sdl_parts.hpp"
#include "gfx/window/driver.hpp"
#include "media/audio/output.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  if (argc > 1 && std::string_view(argv[1]) == "no-display") {
    for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
  } else {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
  }
  std::atomic<int> inside{0}, most{0}, sound_starts{0}, sound_stops{0}, video_starts{0}, video_stops{0}, moved{0};
  std::atomic<int> rounds{0};
  std::atomic<bool> window_ending{false}, window_done{false}, held_at_end{false};
  const gfx::sdl::WatchOverride watch([&](std::uint32_t parts, bool starting) {
    const int now = ++inside;
    most = std::max(most.load(), now);
    const bool video_before = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    if (parts == SDL_INIT_AUDIO) ++(starting ? sound_starts : sound_stops);
    if (parts == SDL_INIT_VIDEO) ++(starting ? video_starts : video_stops);
    if (parts == SDL_INIT_AUDIO && window_ending && !held_at_end.exchange(true)) {
      // The window's loop ends now: its video stop waits for this unless it
      // is made without the lock.
      const auto until = std::chrono::steady_clock::now() + 1s;
      while (!window_done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    } else {
      // Room for a thread that did not take the lock to come in meanwhile.
      for (int i = 0; i < 100; ++i) std::this_thread::yield();
    }
    if ((SDL_WasInit(SDL_INIT_VIDEO) != 0) != video_before) ++moved;
    --inside;
  });

  std::string sound_error;  // the sound's thread's until it is joined
  std::atomic<bool> sound_failed{false};
  std::thread sound([&] {
    while (!window_done || rounds < 10) {
      auto s = media::audio::OutputStream::open(
          2, 48000, [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.0f); }, {});
      if (!s) {
        sound_error = s.error();
        sound_failed = true;
        break;
      }
      ++rounds;
    }
    media::audio::OutputStream::release_thread_state();
  });
  // The window quits once the sound has started and stopped a few times beside it.
  const auto run = gfx::window::run_window_step(
      gfx::window::WindowOptions::new_("zuv"),
      [&](gfx::input::FrameInput&) -> gfx::scene::SceneHandle {
        if (rounds >= 10 || sound_failed) {
          // Ends once a sound start or stop holds the lock.
          window_ending = true;
          const auto until = std::chrono::steady_clock::now() + 30s;
          while (!held_at_end && !sound_failed && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
          return nullptr;
        }
        return std::make_shared<gfx::scene::Scene>(gfx::scene::Color{0, 0, 0, 1});
      },
      gfx::window::RendererChoice::Cpu);
  window_done = true;
  sound.join();
  SDL_TLSCleanup();

  std::printf("window: %s\n", run ? "ended" : run.error().text().c_str());
  if (sound_failed) std::printf("sound: %s\n", sound_error.c_str());
  else if (sound_starts == rounds && sound_stops == rounds && rounds >= 10) std::printf("sound: each start stopped\n");
  else std::printf("sound: %d rounds, %d starts, %d stops\n", rounds.load(), sound_starts.load(), sound_stops.load());
  std::printf("video starts and stops seen: %d %d\n", video_starts.load(), video_stops.load());
  std::printf("most starts or stops at once: %d\n", most.load());
  std::printf("video started or stopped under another's lock: %d\n", moved.load());
  std::printf("parts still started: %u\n", SDL_WasInit(SDL_INIT_EVERYTHING));
  return 0;
}
