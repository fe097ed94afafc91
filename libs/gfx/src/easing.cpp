/*
 * Maps progress through a chosen curve and uses the result to move between two values. A tween
 * turns time into progress, and the clamp in Easing::at holds it at the curve's ends outside the
 * time span.
 */
#include "gfx/easing.hpp"

#include <cmath>

namespace gfx {
namespace {

// Four parabolas joined end to end; the first three end near 1, and at c = 1 the last gives
// 0.015625 + 0.984375 = 1.
float out_bounce(float c) {
  constexpr float k = 7.5625f;
  if (c < 0.36363637f) return k * c * c;
  if (c < 0.72727275f) {
    const float t = c - 0.54545456f;
    return k * t * t + 0.75f;
  }
  if (c < 0.90909094f) {
    const float t = c - 0.8181818f;
    return k * t * t + 0.9375f;
  }
  const float t = c - 0.95454544f;
  return k * t * t + 0.984375f;
}

}  // namespace

float Easing::at(float progress) const {
  // fmax also turns a NaN progress into 0.
  const float c = std::fmin(1.0f, std::fmax(0.0f, progress));
  switch (kind_) {
    case Kind::Linear: return c;
    case Kind::InQuad: return c * c;
    case Kind::OutQuad: return 1.0f - (1.0f - c) * (1.0f - c);
    case Kind::InOutQuad: return c < 0.5f ? 2.0f * c * c : 1.0f - 2.0f * (1.0f - c) * (1.0f - c);
    case Kind::OutBack: {
      const float t = c - 1.0f;
      return 1.0f + 2.70158f * t * t * t + 1.70158f * t * t;
    }
    case Kind::Elastic: {
      if (c == 0.0f) return 0.0f;
      // The formula alone would end near 1.0005, not at 1.
      if (c == 1.0f) return 1.0f;
      constexpr float period = 2.0943952f;  // 2π / 3
      return std::pow(2.0f, -10.0f * c) * std::sin((c * 10.0f - 0.75f) * period) + 1.0f;
    }
    case Kind::OutBounce: return out_bounce(c);
    // An empty function would throw when called, so it falls back to linear.
    case Kind::Custom: return custom_ ? custom_(c) : c;
  }
  return c;
}

float ease(const Easing& kind, float progress) { return kind.at(progress); }

float tween(float from, float to, float start, float duration, float now, const Easing& kind) {
  if (duration <= 0.0f) return to;
  return from + (to - from) * ease(kind, (now - start) / duration);
}

}  // namespace gfx
