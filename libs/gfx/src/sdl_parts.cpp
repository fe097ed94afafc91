/*
 * Passes each start and stop through one mutex and tells the watch before SDL acts. The Held
 * argument proves that the caller has the lock.
 */
#include "gfx/sdl_parts.hpp"

#include <utility>

#include <SDL.h>

namespace gfx::sdl {

namespace {
std::mutex g_lock;
Watch g_watch;  // under g_lock
}  // namespace

Held hold() { return Held(std::unique_lock(g_lock)); }

bool start(const Held&, std::uint32_t parts) {
  // The watch runs under a non-recursive mutex, so it must not call hold() or the overloads
  // without a Held.
  if (g_watch) g_watch(parts, true);
  return SDL_InitSubSystem(parts) == 0;
}

void stop(const Held&, std::uint32_t parts) {
  if (g_watch) g_watch(parts, false);
  SDL_QuitSubSystem(parts);
}

// The temporary Held lives until the full expression ends, so the lock covers the SDL call.
bool start(std::uint32_t parts) { return start(hold(), parts); }

void stop(std::uint32_t parts) { stop(hold(), parts); }

WatchOverride::WatchOverride(Watch watch) {
  const Held held = hold();
  replaced_ = std::exchange(g_watch, std::move(watch));
}

WatchOverride::~WatchOverride() {
  const Held held = hold();
  g_watch = std::move(replaced_);
}

}  // namespace gfx::sdl
