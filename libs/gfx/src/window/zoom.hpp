#pragma once
// Interface zoom in quarter steps: level 4 is scale 1.0, level 24 scale 6.0.
#include <cstdint>

namespace gfx::window::app {

inline constexpr std::uint32_t kZoomMin = 4;
inline constexpr std::uint32_t kZoomMax = 24;

// The level for an interface scale: scale × 4 rounded, limited to 4..24.
std::uint32_t zoom_step(float scale);
std::uint32_t zoom_in(std::uint32_t level);
std::uint32_t zoom_out(std::uint32_t level);

}  // namespace gfx::window::app
