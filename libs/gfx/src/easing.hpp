#pragma once
// Easing curves over a progress in [0, 1], and a tween along one of them.
#include <cstdint>
#include <functional>
#include <utility>

namespace gfx {

class Easing {
public:
  enum class Kind : std::uint8_t { Linear, InQuad, OutQuad, InOutQuad, OutBack, Elastic, OutBounce, Custom };

  static const Easing Linear;
  static const Easing InQuad;
  static const Easing OutQuad;
  static const Easing InOutQuad;
  static const Easing OutBack;
  static const Easing Elastic;  // eases out: overshoots and settles
  static const Easing OutBounce;
  // A caller's curve; it gets the clamped progress.
  static Easing Custom(std::function<float(float)> f) { return Easing(Kind::Custom, std::move(f)); }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }

  // The curve at the progress, clamped to [0, 1] first.
  [[nodiscard]] float at(float progress) const;

private:
  explicit Easing(Kind k, std::function<float(float)> f = {}) : kind_(k), custom_(std::move(f)) {}
  Kind kind_;
  std::function<float(float)> custom_;
};

inline const Easing Easing::Linear{Kind::Linear};
inline const Easing Easing::InQuad{Kind::InQuad};
inline const Easing Easing::OutQuad{Kind::OutQuad};
inline const Easing Easing::InOutQuad{Kind::InOutQuad};
inline const Easing Easing::OutBack{Kind::OutBack};
inline const Easing Easing::Elastic{Kind::Elastic};
inline const Easing Easing::OutBounce{Kind::OutBounce};

float ease(const Easing& kind, float progress);

// from → to over [start, start + duration]; `to` once duration <= 0.
float tween(float from, float to, float start, float duration, float now, const Easing& kind);

}  // namespace gfx
