#pragma once
// Plain geometry values shared by paths, the rasteriser and the scene.
#include <compare>

namespace gfx {

// A point or vector; y grows down the screen.
struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Axis-aligned rectangle: top-left corner and size.
struct Rect {
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// (x, y) maps to (a·x + c·y + tx, b·x + d·y + ty).
struct Affine {
  float a = 1.0f;
  float b = 0.0f;
  float c = 0.0f;
  float d = 1.0f;
  float tx = 0.0f;
  float ty = 0.0f;

  static constexpr Affine identity() { return {}; }
  static constexpr Affine translation(float dx, float dy) { return {1.0f, 0.0f, 0.0f, 1.0f, dx, dy}; }
  static constexpr Affine scale(float sx, float sy) { return {sx, 0.0f, 0.0f, sy, 0.0f, 0.0f}; }

  constexpr Vec2 apply(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

  friend bool operator==(const Affine&, const Affine&) = default;
};

}  // namespace gfx
