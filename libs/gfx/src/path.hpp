#pragma once
// Vector outlines: a list of drawing commands in user coordinates. A path
// carries no paint; whoever draws it decides on colour, width and dashes.
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "gfx/geometry.hpp"

namespace gfx {

struct MoveTo {
  Vec2 p;
  friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
struct LineTo {
  Vec2 p;
  friend bool operator==(const LineTo&, const LineTo&) = default;
};
struct QuadTo {
  Vec2 c;
  Vec2 p;
  friend bool operator==(const QuadTo&, const QuadTo&) = default;
};
struct CubicTo {
  Vec2 c1;
  Vec2 c2;
  Vec2 p;
  friend bool operator==(const CubicTo&, const CubicTo&) = default;
};
struct Close {
  friend bool operator==(const Close&, const Close&) = default;
};

// The variant index is the command's tag: 0 MoveTo, 1 LineTo, 2 QuadTo,
// 3 CubicTo, 4 Close. Equality compares coordinates as floats, so 0 == -0
// and a NaN coordinate never matches.
using PathCmd = std::variant<MoveTo, LineTo, QuadTo, CubicTo, Close>;

// A polyline; flattening and stroking produce lists of them.
using Contour = std::vector<Vec2>;
using Contours = std::vector<Contour>;

// How a stroke ends and joins: Butt and Square mitre or bevel the joins,
// Round puts a disc at every point instead.
enum class StrokeCap : std::uint8_t { Butt = 0, Square = 1, Round = 2 };

class Path {
public:
  std::vector<PathCmd> cmds;

  Path() = default;
  explicit Path(std::vector<PathCmd> c) : cmds(std::move(c)) {}

  // Builders append one command; on a temporary they return the path so that
  // calls chain: Path{}.move_to(0, 0).line_to(4, 4).close().
  Path& move_to(float x, float y) & { return push(MoveTo{{x, y}}); }
  Path move_to(float x, float y) && { return std::move(push(MoveTo{{x, y}})); }
  Path& line_to(float x, float y) & { return push(LineTo{{x, y}}); }
  Path line_to(float x, float y) && { return std::move(push(LineTo{{x, y}})); }
  Path& quad_to(float cx, float cy, float x, float y) & { return push(QuadTo{{cx, cy}, {x, y}}); }
  Path quad_to(float cx, float cy, float x, float y) && {
    return std::move(push(QuadTo{{cx, cy}, {x, y}}));
  }
  Path& cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) & {
    return push(CubicTo{{c1x, c1y}, {c2x, c2y}, {x, y}});
  }
  Path cubic_to(float c1x, float c1y, float c2x, float c2y, float x, float y) && {
    return std::move(push(CubicTo{{c1x, c1y}, {c2x, c2y}, {x, y}}));
  }
  Path& close() & { return push(Close{}); }
  Path close() && { return std::move(push(Close{})); }

  // Shapes, all clockwise on screen.
  static Path rect(float x, float y, float w, float h);
  static Path ellipse(float cx, float cy, float rx, float ry);
  static Path circle(float cx, float cy, float r);
  static Path polygon(std::span<const Vec2> points);
  static Path rounded_rect(float x, float y, float w, float h, float rx, float ry);

  // Between two paths of the same shape; otherwise whichever is nearer in t.
  static Path lerp(const Path& a, const Path& b, float t);

  // Polylines of the outline, every point mapped through `transform`; curves
  // are cut finely enough for `tolerance` in the transformed units.
  [[nodiscard]] Contours flatten(const Affine& transform, float tolerance) const;

  [[nodiscard]] bool empty() const noexcept { return cmds.empty(); }
  [[nodiscard]] std::size_t size() const noexcept { return cmds.size(); }

  friend bool operator==(const Path&, const Path&) = default;

private:
  Path& push(PathCmd c) {
    cmds.push_back(c);
    return *this;
  }
};

// 4/3·(√2 − 1): the handle length of a quarter circle drawn as one cubic.
inline constexpr float kCircleHandle = 0.5522848f;

}  // namespace gfx
