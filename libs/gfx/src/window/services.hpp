#pragma once
// Small process-wide services of the window module: keeping the display
// awake while a video plays, and start-up timing lines.
#include <string_view>

#include "base/error.hpp"
#include "gfx/window/pacing.hpp"

namespace gfx::window {

// Brings the keep-awake state to `on`; only a change reaches the system
// (the screen saver is inhibited through the window system, which also asks
// the session bus's org.freedesktop.ScreenSaver where one exists).
void set_keep_awake(bool on);
// Whether the display is kept awake now.
bool keep_awake_held();
// Replaces the system call behind set_keep_awake (tests count the calls);
// null restores the real one.
using KeepAwakeCall = void (*)(bool on);
void set_keep_awake_call(KeepAwakeCall call);

// When enabled writes "gfx-startup: gpu <label> +<ms>ms" to standard error
// with the time since `mark`; in every case `mark` becomes now.
void startup_trace(bool enabled, std::string_view label, pacing::Instant& mark);

// Milliseconds with one decimal, computed in 32-bit floats from whole seconds
// and nanoseconds.
float elapsed_ms(pacing::Instant since, pacing::Instant now);

// Installing an application package is an Android service; here it always
// fails with "APK installs are only available on Android".
base::Result<void> install_apk(std::string_view path);

}  // namespace gfx::window
