/*
 * Walks a tree of laid-out boxes and appends closed polygons to one output list. A composite only
 * passes its position on to its children, while a leaf becomes glyph outlines, a filled rectangle
 * or a stroked shape. Shapes start as centre lines in fractions of their box, are mirrored and
 * moved into place, and are then widened with a constant stroke or with a profile along their
 * length. Stroked polygons are all brought to the same orientation before they are appended.
 */
#include "ui-components/math/draw.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

#include "gfx/raster/stroke.hpp"
#include "ui-components/math/pieces.hpp"

namespace ui::math {

namespace draw {

namespace {
constexpr float eps = 1.1920929e-07f;
}  // namespace

// Offsets each point to both sides by half the width at its fraction of the total length, so the
// profile follows distance and not point count. A line of fewer than two points, or one without
// measurable length, adds nothing.
void stroke_profile(const Contour& p, const std::function<float(float)>& width, std::vector<Contour>& out) {
  if (p.size() < 2) return;
  std::vector<float> along(p.size(), 0);
  for (std::size_t i = 1; i < p.size(); ++i)
    along[i] = along[i - 1] + std::hypot(p[i].first - p[i - 1].first, p[i].second - p[i - 1].second);
  const float total = along.back();
  // The total is a divisor below, so a line whose points coincide has to stop here.
  if (total <= eps) return;
  Contour left, right;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto d = point_normal(p, i);
    const float w = width(along[i] / total) / 2;
    left.emplace_back(p[i].first + d.first * w, p[i].second + d.second * w);
    right.emplace_back(p[i].first - d.first * w, p[i].second - d.second * w);
  }
  Contour poly = std::move(left);
  // The right side is appended backwards: the outline runs out along one side and back along the
  // other. In forward order the polygon would cross itself.
  poly.insert(poly.end(), right.rbegin(), right.rend());
  // Under a nonzero winding fill, overlapping polygons of opposite orientation cancel each other,
  // so a negative one is reversed.
  if (signed_area(poly) < 0) std::reverse(poly.begin(), poly.end());
  out.push_back(std::move(poly));
}

// Shoelace sum without the final halving, so the result is twice the area; the callers here use
// only its sign. The square (0,0), (1,0), (1,1), (0,1) gives 2, and the same points backwards give
// -2. An empty contour gives 0.
float signed_area(const Contour& c) {
  float a = 0;
  for (std::size_t i = 0; i < c.size(); ++i) {
    const auto& p = c[i];
    const auto& q = c[(i + 1) % c.size()];
    a += p.first * q.second - q.first * p.second;
  }
  return a;
}

// Gives the direction, with a length, by which a stroke edge is offset at point i. An end point
// uses its one segment; an inner point uses the mean of both neighbouring normals, lengthened so
// that the edges keep their distance around the corner. The polyline needs at least two points.
Point point_normal(const Contour& p, std::size_t i) {
  auto perp = [&](std::size_t a, std::size_t b) {
    const float dx = p[b].first - p[a].first, dy = p[b].second - p[a].second;
    // The lower bound avoids a division by zero for coincident points, whose normal then comes out
    // as zero.
    const float len = std::fmax(std::hypot(dx, dy), eps);
    return Point{-dy / len, dx / len};
  };
  if (i == 0) return perp(0, 1);
  if (i + 1 >= p.size()) return perp(p.size() - 2, p.size() - 1);
  const auto a = perp(i - 1, i), b = perp(i, i + 1);
  const Point m{(a.first + b.first) / 2, (a.second + b.second) / 2};
  const float len = std::hypot(m.first, m.second);
  // The mean of two unit normals has the length of the cosine of half the turn. Below 0.4, a turn
  // of more than about 133 degrees, it is too short to give a steady direction, so the first
  // segment's normal is taken.
  if (len < 0.4f) return a;
  // Dividing by the length once gives a unit vector, and the second factor is the mitre, limited
  // to 2. A right angle has length 0.707, so the offset becomes 1.414 long and meets both edge
  // lines; a length of 0.45 would ask for 2.22 and gets 2.
  const float k = std::fmin(1 / len, 2.0f) / len;
  return {m.first * k, m.second * k};
}

// Hands all polylines to the stroker in one call, with a stroke of at least 0.02, then converts
// the polygons back and gives them the same orientation as those of stroke_profile.
void stroke_uniform(const std::vector<Contour>& polylines, float stroke, std::vector<Contour>& out) {
  gfx::Contours lines;
  lines.reserve(polylines.size());
  for (const auto& p : polylines) {
    auto& line = lines.emplace_back();
    line.reserve(p.size());
    for (const auto& [x, y] : p) line.push_back({x, y});
  }
  for (const auto& polygon : gfx::raster::stroke_contours(lines, std::fmax(stroke, 0.02f))) {
    Contour c;
    c.reserve(polygon.size());
    for (const auto v : polygon) c.emplace_back(v.x, v.y);
    if (signed_area(c) < 0) std::reverse(c.begin(), c.end());
    out.push_back(std::move(c));
  }
}

gfx::Path integral_path(float w, float h) {
  return gfx::Path{}
      .move_to(0.95f * w, 0.1f * h)
      .cubic_to(0.92f * w, 0.02f * h, 0.72f * w, 0, 0.62f * w, 0.06f * h)
      .cubic_to(0.52f * w, 0.13f * h, 0.55f * w, 0.3f * h, 0.53f * w, 0.5f * h)
      .cubic_to(0.51f * w, 0.7f * h, 0.5f * w, 0.85f * h, 0.4f * w, 0.94f * h)
      .cubic_to(0.3f * w, 1.01f * h, 0.09f * w, 0.99f * h, 0.05f * w, 0.9f * h);
}

// Puts the points of all subpaths into one list, so it suits only paths with a single subpath; a
// second one would be joined to the first by a line.
Contour flatten_to_polyline(const gfx::Path& path) {
  Contour out;
  for (const auto& c : path.flatten(gfx::Affine{}, 0.005f))
    for (const auto& v : c) out.emplace_back(v.x, v.y);
  return out;
}

// Scales a glyph from ems and sets its origin at pen position px on the baseline by. Since y grows
// downwards, points above the baseline have negative gy, and subtracting slant times gy leans them
// to the right: at slant 0.21 a point 0.7 ems up moves 0.147 ems.
void draw_glyph_outline(const std::vector<Contour>& glyph, float px, float by, float size, float slant,
                        std::vector<Contour>& out) {
  for (const auto& c : glyph) {
    if (c.size() < 3) continue;
    Contour t;
    t.reserve(c.size());
    for (const auto& [gx, gy] : c) t.emplace_back(px + (gx - slant * gy) * size, by + gy * size);
    out.push_back(std::move(t));
  }
}

std::vector<Contour> translate_contours(std::vector<Contour> contours, float dx, float dy) {
  for (auto& c : contours)
    for (auto& p : c) {
      p.first += dx;
      p.second += dy;
    }
  return contours;
}

}  // namespace draw

namespace {

using draw::flatten_to_polyline;

// Each shape is described in its own box and in its opening form. Closing fences come from the
// same points by mirroring; shapes that have no sides pass false for mirror and ignore the side.
void draw_shape(const MathBox& box, const MathBox::Shape& sh, float x, float y, std::vector<Contour>& out) {
  const float w = box.width, h = box.height, stroke = sh.stroke;
  auto poly = [](std::initializer_list<Point> pts) { return Contour(pts); };
  auto place = [&](Contour line, bool mirror) {
    for (auto& p : line) {
      // Mirroring is about the box's own width, so it has to come before the box position is
      // added. In a box 0.4 wide, a point at 0.04 goes to 0.36.
      if (mirror && sh.side == 1) p.first = w - p.first;
      p.first += x;
      p.second += y;
    }
    return line;
  };
  auto uniform = [&](std::vector<Contour> lines, bool mirror) {
    for (auto& l : lines) l = place(std::move(l), mirror);
    draw::stroke_uniform(lines, stroke, out);
  };
  auto profiled = [&](Contour line, bool mirror, std::function<float(float)> width) {
    draw::stroke_profile(place(std::move(line), mirror), width, out);
  };
  constexpr float pi = std::numbers::pi_v<float>;
  // Thin at the ends and thick in the middle: 0.6 of the stroke at t = 0 and t = 1, 1.6 at t =
  // 0.5, and at least 0.015 anywhere.
  auto delimiter_profile = [stroke](float t) { return std::fmax(stroke * (0.6f + std::sin(pi * t)), 0.015f); };
  switch (sh.shape) {
    case MathShape::Surd: {
      // The surd is stroked in two pieces that meet at its sharp bottom corner, so that no single
      // offset has to go round it. The width runs on across the joint: the first piece ends and
      // the second starts at sine argument 0.55 pi, about 1.59 times the stroke.
      auto a = flatten_to_polyline(gfx::Path{}
                                       .move_to(0, 0.6f * h)
                                       .cubic_to(0.06f * w, 0.55f * h, 0.16f * w, 0.52f * h, 0.24f * w, 0.56f * h)
                                       .cubic_to(0.36f * w, 0.63f * h, 0.5f * w, 0.85f * h, 0.6f * w, h));
      auto b = flatten_to_polyline(gfx::Path{}
                                       .move_to(0.6f * w, h)
                                       .line_to(0.86f * w, 0.16f * h)
                                       .cubic_to(0.89f * w, 0.06f * h, 0.93f * w, 0.02f * h, w, 0.02f * h));
      profiled(std::move(a), false,
               [stroke](float t) { return std::fmax(stroke * (0.75f + 0.85f * std::sin(pi * 0.55f * t)), 0.015f); });
      profiled(std::move(b), false, [stroke](float t) {
        return std::fmax(stroke * (0.75f + 0.85f * std::sin(pi * (0.55f + 0.45f * t))), 0.015f);
      });
      break;
    }
    case MathShape::Integral: uniform({flatten_to_polyline(draw::integral_path(w, h))}, false); break;
    case MathShape::ContourIntegral: {
      Contour ring;
      // The bound is inclusive, so the last point falls on the first and the ring closes.
      for (int i = 0; i <= 24; ++i) {
        const float th = 2 * pi * static_cast<float>(i) / 24;
        ring.emplace_back(0.5f * w + 0.34f * w * std::cos(th), 0.5f * h + 0.11f * h * std::sin(th));
      }
      uniform({flatten_to_polyline(draw::integral_path(w, h)), std::move(ring)}, false);
      break;
    }
    case MathShape::Sum:
      uniform({poly({{w, 0.1f * h}, {w, 0}, {0, 0}, {0.55f * w, 0.5f * h}, {0, h}, {w, h}, {w, 0.9f * h}})}, false);
      break;
    case MathShape::Product:
      uniform({poly({{0, 0}, {w, 0}}), poly({{0.15f * w, 0}, {0.15f * w, h}}), poly({{0.85f * w, 0}, {0.85f * w, h}})},
              false);
      break;
    case MathShape::Parenthesis:
      profiled(flatten_to_polyline(
                   gfx::Path{}.move_to(w, 0.015f * h).cubic_to(0.1f * w, 0.18f * h, 0.1f * w, 0.82f * h, w, 0.985f * h)),
               true, delimiter_profile);
      break;
    case MathShape::Bracket:
      uniform({poly({{0.85f * w, 0}, {0.15f * w, 0}, {0.15f * w, h}, {0.85f * w, h}})}, true);
      break;
    case MathShape::Brace:
      profiled(flatten_to_polyline(gfx::Path{}
                                       .move_to(0.9f * w, 0.015f * h)
                                       .cubic_to(0.45f * w, 0.02f * h, 0.45f * w, 0.12f * h, 0.45f * w, 0.2f * h)
                                       .line_to(0.45f * w, 0.42f * h)
                                       .cubic_to(0.45f * w, 0.47f * h, 0.15f * w, 0.5f * h, 0.05f * w, 0.5f * h)
                                       .cubic_to(0.15f * w, 0.5f * h, 0.45f * w, 0.53f * h, 0.45f * w, 0.58f * h)
                                       .line_to(0.45f * w, 0.8f * h)
                                       .cubic_to(0.45f * w, 0.88f * h, 0.45f * w, 0.98f * h, 0.9f * w, 0.985f * h)),
               true, delimiter_profile);
      break;
    case MathShape::Floor: uniform({poly({{0.2f * w, 0}, {0.2f * w, h}, {0.85f * w, h}})}, true); break;
    case MathShape::Ceiling: uniform({poly({{0.85f * w, 0}, {0.2f * w, 0}, {0.2f * w, h}})}, true); break;
    case MathShape::Bar: uniform({poly({{0.5f * w, 0}, {0.5f * w, h}})}, false); break;
    case MathShape::DoubleBar:
      uniform({poly({{0.3f * w, 0}, {0.3f * w, h}}), poly({{0.7f * w, 0}, {0.7f * w, h}})}, false);
      break;
  }
}

void draw_leaf(const MathBox& box, float x, float y, std::vector<Contour>& out) {
  if (const auto* g = box.get<MathBox::Glyphs>()) {
    const float yb = y + box.ascent;
    for (const auto& item : g->items) {
      // A space only moves the pen, which layout has already counted. It is skipped before the
      // lookup so that it cannot get the replacement box.
      if (item.ch == U' ') continue;
      if (auto glyph = font::glyph_for_char(item.ch, item.italic)) {
        draw::draw_glyph_outline(glyph->first->contours, x + item.x, yb, item.size, glyph->second ? 0.21f : 0.0f, out);
      } else {
        // A character without a glyph becomes a hollow box on the baseline, 0.5 ems wide and 0.6
        // high. With its 0.1 margin it ends at 0.6 ems, the advance that font::advance gives such
        // a character.
        const float s = item.size, x0 = x + item.x + 0.1f * s;
        draw::stroke_uniform({Contour{{x0, yb - 0.6f * s}, {x0 + 0.5f * s, yb - 0.6f * s}, {x0 + 0.5f * s, yb},
                                      {x0, yb}, {x0, yb - 0.6f * s}}},
                             rule_thickness(s), out);
      }
    }
  } else if (box.get<MathBox::Rule>() != nullptr) {
    // The corners go round in the order that gives a positive signed_area, matching the stroked
    // polygons.
    out.push_back(Contour{{x, y}, {x + box.width, y}, {x + box.width, y + box.height}, {x, y + box.height}});
  } else if (const auto* f = box.get<MathBox::FontGlyph>()) {
    if (auto glyph = font::glyph_by_id(f->glyph))
      draw::draw_glyph_outline((*glyph)->contours, x, y + f->baseline, f->size, 0, out);
  } else if (const auto* sh = box.get<MathBox::Shape>()) {
    draw_shape(box, *sh, x, y, out);
  }
}

}  // namespace

// Depth first with a stack of its own: a long chain nests as deep as it is long.
void draw_math_formula(const MathBox& box, float x, float y, std::vector<Contour>& out) {
  struct Placed {
    const MathBox* box;
    float x, y;
  };
  std::vector<Placed> pending{{&box, x, y}};
  while (!pending.empty()) {
    // Taken by value, because the entry is popped and the pushes below may reallocate the stack.
    const Placed p = pending.back();
    pending.pop_back();
    if (const auto* c = p.box->get<MathBox::Composite>()) {
      // Pushed in reverse so that children are popped, and their contours appended, in their
      // stored order.
      for (auto it = c->children.rbegin(); it != c->children.rend(); ++it)
        pending.push_back({it->box.get(), p.x + it->x, p.y + it->y});
    } else {
      draw_leaf(*p.box, p.x, p.y, out);
    }
  }
}

}  // namespace ui::math
