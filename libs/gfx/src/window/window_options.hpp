#pragma once
// What the window driver needs to open the desktop window, and the text of
// the GPU renderer's first-frame timing trace.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace gfx::window {

struct WindowOptions {
  std::string title;
  std::optional<float> scale;  // interface scale, times the monitor's scale factor
  bool decorations = true;     // system title bar and frame
  bool fullscreen = false;     // borderless full screen
  bool maximized = false;
  // Where the frame clock counts from; none: the start of the loop.
  std::optional<std::chrono::steady_clock::time_point> clock_origin;

  static WindowOptions new_(std::string_view title) {
    WindowOptions o;
    o.title = std::string(title);
    return o;
  }
};

// "<name> <milliseconds with one decimal>ms", e.g. "record 2.5ms".
std::string startup_phase_entry(std::string_view name, std::chrono::nanoseconds duration);

// "gfx-startup: first render: " followed by the entries joined with ", ".
std::string first_render_line(std::span<const std::pair<std::string_view, std::chrono::nanoseconds>> phases);

}  // namespace gfx::window
