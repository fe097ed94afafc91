/*
 * Holds one process-wide keep-awake state behind a mutex and passes changes on to SDL or to a
 * replacement call, and measures and prints start-up times. The state is recorded after the call,
 * with the lock held throughout, so a replacement must not call back into these functions.
 */
#include "gfx/window/services.hpp"

#include <SDL.h>

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

namespace gfx::window {

namespace {

void system_keep_awake(bool on) {
  if (on) SDL_DisableScreenSaver();
  else SDL_EnableScreenSaver();
}

std::mutex keep_awake_lock;
bool keep_awake_on = false;
KeepAwakeCall keep_awake_call = nullptr;

}  // namespace

void set_keep_awake(bool on) {
  const std::lock_guard lock(keep_awake_lock);
  if (on == keep_awake_on) return;
  (keep_awake_call != nullptr ? keep_awake_call : system_keep_awake)(on);
  keep_awake_on = on;
}

bool keep_awake_held() {
  const std::lock_guard lock(keep_awake_lock);
  return keep_awake_on;
}

void set_keep_awake_call(KeepAwakeCall call) {
  const std::lock_guard lock(keep_awake_lock);
  keep_awake_call = call;
}

float elapsed_ms(pacing::Instant since, pacing::Instant now) {
  // A start later than now counts as zero, not as a negative time.
  const auto d = now > since ? now - since : pacing::Clock::duration::zero();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  // Splitting off whole seconds keeps the float conversion precise: 1,500,000,000 ns becomes 1 +
  // 0.5 s, then 1500 ms.
  const float secs = static_cast<float>(ns / 1'000'000'000) + static_cast<float>(ns % 1'000'000'000) / 1e9f;
  return secs * 1000.0f;
}

void startup_trace(bool enabled, std::string_view label, pacing::Instant& mark) {
  const auto now = pacing::Clock::now();
  if (enabled) {
    const std::string line = fmt::format("gfx-startup: gpu {} +{:.1f}ms\n", label, elapsed_ms(mark, now));
    std::fputs(line.c_str(), stderr);
  }
  mark = now;
}

base::Result<void> install_apk(std::string_view) { return base::fail("APK installs are only available on Android"); }

}  // namespace gfx::window
