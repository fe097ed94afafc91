#pragma once
// Value types of the scene. Rect and Affine are the library's own
// (gfx/geometry.hpp); the colour is the scene's. Scene coordinates count
// terminal cells (x in cell widths, y in cell heights, y pointing down);
// painters use the same types in frame pixels.
#include <array>
#include <cstdint>

#include "gfx/geometry.hpp"

namespace gfx::scene {

using gfx::Affine;
using gfx::Rect;

// Straight (not premultiplied) RGBA, channels nominally 0..1, stored unchanged.
struct Color {
  float r = 0, g = 0, b = 0, a = 0;

  // IEEE comparison field by field: 0 == -0, NaN never equal.
  friend bool operator==(const Color&, const Color&) = default;

  // top * t + bottom * (1 - t) per colour channel, t = top alpha limited to 0..1; alpha 1.
  static Color over(Color top, Color bottom) noexcept;
  // R, G, B, 0: 255 above 1, else the integer part of max(c, 0) * 255.
  [[nodiscard]] std::array<std::uint8_t, 4> to_bytes() const noexcept;
};

// outer × inner: `inner` applies first, then `outer`.
constexpr Affine compose(const Affine& outer, const Affine& inner) noexcept {
  const Affine& t = outer;
  const Affine& m = inner;
  return {t.a * m.a + t.c * m.b,         t.b * m.a + t.d * m.b,         t.a * m.c + t.c * m.d,
          t.b * m.c + t.d * m.d,         t.a * m.tx + t.c * m.ty + t.tx, t.b * m.tx + t.d * m.ty + t.ty};
}

}  // namespace gfx::scene
