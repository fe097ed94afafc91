/*
 * Maps a scale to a quarter-step level and moves levels by one, stopping at the limit in that
 * direction.
 */
#include "gfx/window/zoom.hpp"

#include <algorithm>

#include "base/numeric.hpp"

namespace gfx::window::app {

std::uint32_t zoom_step(float scale) {
  const std::int64_t q = base::round_saturate<std::int64_t>(scale * 4.0f);
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(q, kZoomMin, kZoomMax));
}

std::uint32_t zoom_in(std::uint32_t level) { return level >= kZoomMax ? kZoomMax : level + 1; }

// Testing for 0 first keeps the unsigned subtraction from wrapping to a huge level.
std::uint32_t zoom_out(std::uint32_t level) { return std::max(level == 0 ? 0 : level - 1, kZoomMin); }

}  // namespace gfx::window::app
