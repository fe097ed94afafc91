#pragma once
// SDL's parts (the video with its window system, the audio, and the events
// that both start) are started and stopped under one lock for the whole
// process. SDL counts what it has started in plain globals, and the window's
// loop, the clipboard and the sound output start and stop theirs on threads
// of their own: a sound thread may close its device while the window's loop
// ends.
#include <cstdint>
#include <functional>
#include <mutex>

namespace gfx::sdl {

// The lock, held while this lives: what goes with a start or a stop (opening
// or closing a sound device) is done inside it too.
class Held {
public:
  Held(Held&&) noexcept = default;
  Held& operator=(Held&&) noexcept = default;

private:
  friend Held hold();
  explicit Held(std::unique_lock<std::mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::mutex> lock_;
};

[[nodiscard]] Held hold();

// SDL_InitSubSystem and SDL_QuitSubSystem of `parts` (SDL_INIT_VIDEO,
// SDL_INIT_AUDIO) with the lock held. A start that fails says why in
// SDL_GetError().
bool start(const Held& held, std::uint32_t parts);
void stop(const Held& held, std::uint32_t parts);
// The same, holding the lock for that one call.
bool start(std::uint32_t parts);
void stop(std::uint32_t parts);

// Called with the lock held before each start and stop, with the parts and
// whether they start, for as long as this lives (tests); its end puts back
// the watch it replaced.
using Watch = std::function<void(std::uint32_t parts, bool starting)>;
class WatchOverride {
public:
  explicit WatchOverride(Watch watch);
  ~WatchOverride();
  WatchOverride(const WatchOverride&) = delete;
  WatchOverride& operator=(const WatchOverride&) = delete;

private:
  Watch replaced_;
};

}  // namespace gfx::sdl
