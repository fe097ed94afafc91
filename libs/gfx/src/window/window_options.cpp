/*
 * Builds the text of the startup timing trace, turning each phase into a name with milliseconds
 * and joining the entries in the order given.
 */
#include "gfx/window/window_options.hpp"

#include <fmt/format.h>

namespace gfx::window {

std::string startup_phase_entry(std::string_view name, std::chrono::nanoseconds duration) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(duration);
  // The remainder below one second: 1.25 s splits into 1 and 250,000,000, printed as 1250.0ms.
  const auto nanos = duration - secs;
  const double ms = (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
  return fmt::format("{} {:.1f}ms", name, ms);
}

std::string first_render_line(std::span<const std::pair<std::string_view, std::chrono::nanoseconds>> phases) {
  std::string line = "gfx-startup: first render: ";
  for (std::size_t i = 0; i < phases.size(); ++i) {
    if (i) line += ", ";
    line += startup_phase_entry(phases[i].first, phases[i].second);
  }
  return line;
}

}  // namespace gfx::window
