/*
 * Mixes one colour over another as if the lower one were opaque, and converts channels to bytes.
 */
#include "gfx/scene/geometry.hpp"

#include <algorithm>

namespace gfx::scene {

Color Color::over(Color top, Color bottom) noexcept {
  const float t = std::clamp(top.a, 0.0f, 1.0f);
  return {top.r * t + bottom.r * (1.0f - t), top.g * t + bottom.g * (1.0f - t), top.b * t + bottom.b * (1.0f - t),
          1.0f};
}

std::array<std::uint8_t, 4> Color::to_bytes() const noexcept {
  auto byte = [](float c) -> std::uint8_t {
    if (c > 1.0f) return 255;
    if (!(c > 0.0f)) return 0;  // negative or NaN
    // Cuts off the fraction instead of rounding: 0.5 gives 127, and only 1.0 reaches 255.
    return static_cast<std::uint8_t>(c * 255.0f);
  };
  return {byte(r), byte(g), byte(b), 0};
}

}  // namespace gfx::scene
