#pragma once
// Plain value types shared by the scene, its resolution and the painters.
// Scene coordinates count terminal cells (x in cell widths, y in cell heights,
// y pointing down); painters use the same types in frame pixels.
#include <array>
#include <cstdint>

namespace gfx::scene {

struct Rect {
  float x = 0, y = 0, w = 0, h = 0;

  // IEEE comparison field by field: 0 == -0, NaN never equal.
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Straight (not premultiplied) RGBA, channels nominally 0..1, stored unchanged.
struct Color {
  float r = 0, g = 0, b = 0, a = 0;

  friend bool operator==(const Color&, const Color&) = default;

  // top * t + bottom * (1 - t) per colour channel, t = top alpha limited to 0..1; alpha 1.
  static Color over(Color top, Color bottom) noexcept;
  // R, G, B, 0 bytes: 255 above 1, else the integer part of max(c, 0) * 255.
  [[nodiscard]] std::array<std::uint8_t, 4> to_bytes() const noexcept;
};

// Maps (x, y) to (a*x + c*y + tx, b*x + d*y + ty).
struct Affine {
  float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  friend bool operator==(const Affine&, const Affine&) = default;

  static constexpr Affine identity() noexcept { return {}; }
  static constexpr Affine translate(float dx, float dy) noexcept { return {1, 0, 0, 1, dx, dy}; }
  // this * m: m applies first, then this.
  [[nodiscard]] constexpr Affine then_inner(const Affine& m) const noexcept {
    return {a * m.a + c * m.b, b * m.a + d * m.b, a * m.c + c * m.d,
            b * m.c + d * m.d, a * m.tx + c * m.ty + tx, b * m.tx + d * m.ty + ty};
  }
  [[nodiscard]] constexpr float map_x(float x, float y) const noexcept { return a * x + c * y + tx; }
  [[nodiscard]] constexpr float map_y(float x, float y) const noexcept { return b * x + d * y + ty; }
};

}  // namespace gfx::scene
