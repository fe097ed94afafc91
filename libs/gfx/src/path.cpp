/*
 * Builds outlines as command lists, blends two of them, and turns them into polylines. The shape
 * builders put their commands in one list ended by a Close, so flattening a non-empty shape gives
 * a polyline whose last point repeats its first. Flattening maps points through the transform
 * before cutting curves, so the number of pieces follows the final size rather than the size in
 * user units.
 */
#include "gfx/path.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"

namespace gfx {

Path Path::rect(float x, float y, float w, float h) {
  Path p;
  p.cmds.reserve(5);
  p.move_to(x, y).line_to(x + w, y).line_to(x + w, y + h).line_to(x, y + h).close();
  return p;
}

// Four quarter arcs starting at the rightmost point and going first towards larger y. Each control
// point lies k radii along the tangent from its arc's end, about 5.52 for a radius of 10.
Path Path::ellipse(float cx, float cy, float rx, float ry) {
  const float k = kCircleHandle;
  Path p;
  p.cmds.reserve(6);
  p.move_to(cx + rx, cy);
  p.cubic_to(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
  p.cubic_to(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
  p.cubic_to(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
  p.cubic_to(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
  p.close();
  return p;
}

Path Path::circle(float cx, float cy, float r) { return ellipse(cx, cy, r, r); }

Path Path::polygon(std::span<const Vec2> points) {
  Path p;
  p.cmds.reserve(points.size() + 1);
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i == 0) {
      p.move_to(points[i].x, points[i].y);
    } else {
      p.line_to(points[i].x, points[i].y);
    }
  }
  // With no points this leaves a lone Close, which flatten turns into no contour.
  p.close();
  return p;
}

Path Path::rounded_rect(float x, float y, float w, float h, float rx, float ry) {
  // fmin/fmax drop a NaN operand in favour of the other.
  rx = std::fmax(std::fmin(rx, w / 2.0f), 0.0f);
  // Radii stop at half the side, where opposite corners meet: on a side of 10, a radius of 8
  // becomes 5, and so does NaN, while a negative one becomes 0.
  ry = std::fmax(std::fmin(ry, h / 2.0f), 0.0f);
  // If either radius is zero the corners are square, and the plain rectangle avoids degenerate
  // curves.
  if (!(rx > 0.0f) || !(ry > 0.0f)) return rect(x, y, w, h);
  const float k = kCircleHandle;
  Path p;
  p.cmds.reserve(10);
  p.move_to(x + rx, y);
  p.line_to(x + w - rx, y);
  p.cubic_to(x + w - rx + k * rx, y, x + w, y + ry - k * ry, x + w, y + ry);
  p.line_to(x + w, y + h - ry);
  p.cubic_to(x + w, y + h - ry + k * ry, x + w - rx + k * rx, y + h, x + w - rx, y + h);
  p.line_to(x + rx, y + h);
  p.cubic_to(x + rx - k * rx, y + h, x, y + h - ry + k * ry, x, y + h - ry);
  p.line_to(x, y + ry);
  p.cubic_to(x, y + ry - k * ry, x + rx - k * rx, y, x + rx, y);
  p.close();
  return p;
}

namespace {

// t is not clamped, so values outside 0..1 extrapolate.
float mix(float a, float b, float t) { return a + t * (b - a); }
Vec2 mix(Vec2 a, Vec2 b, float t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t)}; }

PathCmd mix_cmd(const PathCmd& a, const PathCmd& b, float t) {
  if (a.index() == b.index()) {
    if (auto* m = std::get_if<MoveTo>(&a)) return MoveTo{mix(m->p, std::get<MoveTo>(b).p, t)};
    if (auto* l = std::get_if<LineTo>(&a)) return LineTo{mix(l->p, std::get<LineTo>(b).p, t)};
    if (auto* q = std::get_if<QuadTo>(&a)) {
      const auto& o = std::get<QuadTo>(b);
      return QuadTo{mix(q->c, o.c, t), mix(q->p, o.p, t)};
    }
    if (auto* c = std::get_if<CubicTo>(&a)) {
      const auto& o = std::get<CubicTo>(b);
      return CubicTo{mix(c->c1, o.c1, t), mix(c->c2, o.c2, t), mix(c->p, o.p, t)};
    }
  }
  // Reached by commands of different kinds, which have no matching points to mix, and by two Close
  // commands, where either will do.
  return t < 0.5f ? a : b;
}

}  // namespace

Path Path::lerp(const Path& a, const Path& b, float t) {
  // Commands are paired by index, so lists of different length cannot be mixed and one path is
  // returned whole.
  if (a.cmds.size() != b.cmds.size()) return t < 0.5f ? a : b;
  Path out;
  out.cmds.reserve(a.cmds.size());
  for (std::size_t i = 0; i < a.cmds.size(); ++i) out.cmds.push_back(mix_cmd(a.cmds[i], b.cmds[i], t));
  return out;
}

namespace {

// Pieces for a curve from L to P: the city-block distance between its ends
// decides, the control points do not.
int curve_pieces(Vec2 last, Vec2 end, float tol) {
  // A distance of 100 at tolerance 0.25 gives sqrt(400) = 20 pieces. The lower limit of 2 keeps a
  // midpoint on a curve that ends where it began; the upper limit bounds the output for huge
  // curves.
  const float d = std::fabs(end.x - last.x) + std::fabs(end.y - last.y);
  const int n = base::saturate_cast<int>(std::ceil(std::sqrt(d / tol)));
  return std::clamp(n, 2, 64);
}

// The three weights sum to 1; at t = 0.5 they are 0.25, 0.5 and 0.25.
Vec2 quad_point(Vec2 p0, Vec2 c, Vec2 p1, float t) {
  const float mt = 1.0f - t;
  const float a = mt * mt;
  const float b = 2.0f * t * mt;
  const float e = t * t;
  return {a * p0.x + b * c.x + e * p1.x, a * p0.y + b * c.y + e * p1.y};
}

Vec2 cubic_point(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3, float t) {
  const float mt = 1.0f - t;
  const float a = mt * mt * mt;
  const float b = 3.0f * t * mt * mt;
  const float c = 3.0f * t * t * mt;
  const float e = t * t * t;
  return {a * p0.x + b * c1.x + c * c2.x + e * p3.x, a * p0.y + b * c1.y + c * c2.y + e * p3.y};
}

}  // namespace

Contours Path::flatten(const Affine& m, float tolerance) const {
  // A zero, negative or NaN tolerance becomes 0.001, so curve_pieces never divides by zero.
  const float tol = std::fmax(tolerance, 0.001f);
  Contours out;
  Contour cur;
  // Stores the current polyline if it has a segment; a lone MoveTo is dropped. The assignment is
  // needed because a moved-from vector has no guaranteed contents.
  auto finish = [&] {
    if (cur.size() >= 2) out.push_back(std::move(cur));
    cur = Contour{};
  };
  for (const PathCmd& cmd : cmds) {
    if (auto* mv = std::get_if<MoveTo>(&cmd)) {
      finish();
      cur.push_back(m.apply(mv->p));
    } else if (auto* ln = std::get_if<LineTo>(&cmd)) {
      cur.push_back(m.apply(ln->p));
    } else if (auto* q = std::get_if<QuadTo>(&cmd)) {
      // An affine map of a Bezier curve is the curve of its mapped control points, so mapping
      // these is enough.
      const Vec2 c = m.apply(q->c);
      const Vec2 p = m.apply(q->p);
      const Vec2 p0 = cur.empty() ? c : cur.back();
      const Vec2 last = cur.empty() ? Vec2{} : cur.back();
      const int n = curve_pieces(last, p, tol);
      // Makes the interior points, t = 0.25, 0.5 and 0.75 for n = 4. The end is appended as p
      // itself, so rounding in the weights cannot shift the joint with the next command.
      for (int i = 1; i < n; ++i) {
        cur.push_back(quad_point(p0, c, p, static_cast<float>(i) / static_cast<float>(n)));
      }
      cur.push_back(p);
    } else if (auto* cu = std::get_if<CubicTo>(&cmd)) {
      const Vec2 c1 = m.apply(cu->c1);
      const Vec2 c2 = m.apply(cu->c2);
      const Vec2 p = m.apply(cu->p);
      const Vec2 p0 = cur.empty() ? c1 : cur.back();
      const Vec2 last = cur.empty() ? Vec2{} : cur.back();
      const int n = curve_pieces(last, p, tol);
      for (int i = 1; i < n; ++i) {
        cur.push_back(cubic_point(p0, c1, c2, p, static_cast<float>(i) / static_cast<float>(n)));
      }
      cur.push_back(p);
    } else {
      // Close: back to the first point; later commands continue this polyline.
      if (!cur.empty()) cur.push_back(cur.front());
    }
  }
  // No MoveTo follows the last polyline, so it is stored here.
  finish();
  return out;
}

}  // namespace gfx
