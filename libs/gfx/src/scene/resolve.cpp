/*
 * Walks a scene's nodes in order and turns them into draw items with the transform, opacity and
 * clip already worked out. Push nodes add to one of three stacks and pop nodes take away; drawing
 * nodes read the tops and send their items to the sink at once, together with the current clip.
 * The stacks live outside the walk and are reset at the start of each resolve, so a caller can
 * pass the same ones again.
 */
#include "gfx/scene/resolve.hpp"

#include <cmath>

#include "gfx/raster/stroke.hpp"

namespace gfx::scene {
namespace {

bool axis_aligned(const Affine& t) { return t.b == 0 && t.c == 0; }  // NaN counts as rotated

Color adjusted(Color c, float o) {
  if (o < 1) c.a *= o;
  return c;
}

// Rectangles that do not meet give size 0, not a negative one: x ranges 0..2 and 5..6 give l = 5
// and width 0. Later intersections with that result stay empty.
Rect intersect(const Rect& a, const Rect& b) {
  const float l = std::fmax(a.x, b.x), t = std::fmax(a.y, b.y);
  const float r = std::fmin(a.x + a.w, b.x + b.w), btm = std::fmin(a.y + a.h, b.y + b.h);
  return {l, t, std::fmax(r - l, 0.0f), std::fmax(btm - t, 0.0f)};
}

void scale_y(Contours& cs, float k) {
  for (auto& c : cs)
    for (auto& p : c) p.y *= k;
}

class Walk {
public:
  Walk(ResolveStacks& s, float tolerance, DrawSink& sink) : s_(s), tol_(tolerance), sink_(sink) {}

  void node(const Node& n) {
    std::visit([this](const auto& v) { on(v); }, n.as_variant());
  }

private:
  const ClipEntry& clip() const { return s_.clip.back(); }
  const Affine& T() const { return s_.transform.back(); }
  float o() const { return s_.opacity.back(); }

  // The item is this call's own copy, so the sink is free to change or empty it.
  void emit(DrawItem item) { sink_.draw(item, clip()); }

  void emit_rect_polygon(const Rect& r, const Color& color) {
    emit(item::Polygons{0, color, gfx::Path::rect(r.x, r.y, r.w, r.h).flatten(T(), tol_)});
  }

  void on(const node::FillRect& n) {
    const Color c = adjusted(n.color, o());
    if (axis_aligned(T()))
      emit(item::FillRect{n.radius, transform_rect(T(), n.rect), c});
    else
      emit_rect_polygon(n.rect, c);  // the corner radius is dropped under rotation
  }

  // Under rotation this outlines the upright box around the turned rectangle, unlike a filled
  // rectangle, which becomes a polygon.
  void on(const node::StrokeRect& n) {
    emit(item::StrokeRect{n.radius, transform_rect(T(), n.rect), adjusted(n.color, o())});
  }

  void on(const node::Text& n) {
    Color c = adjusted(n.color, o());
    // Squaring makes faint text fade faster than solid text: alpha 1 becomes 0.55, alpha 0.5
    // becomes 0.1375.
    if (n.dim) c.a = c.a * c.a * 0.55f;
    const auto p = T().apply({n.x, n.y});
    emit(item::Text{n.size, n.font, n.bold, n.italic, n.underline, 0, p.x, p.y, c, n.text});
  }

  void on(const node::Path& n) {
    if (!n.fill && !n.stroke) return;
    Contours contours = n.path.flatten(T(), tol_);
    Contours stroke;
    if (n.stroke) {
      // Stroke in a space where both axes have the same pixel length (a cell
      // is twice as tall as wide), so round pens stay round on screen.
      Contours square = contours;
      // The width therefore counts in cell widths: a horizontal line of width 1 comes back 0.5
      // cell heights thick. The transform is already in the points, so it does not scale the
      // width.
      scale_y(square, 2.0f);
      stroke = raster::stroke_dashed(square, n.stroke->width, n.stroke->cap, n.stroke->dash, n.stroke->dash_offset);
      scale_y(stroke, 0.5f);
    }
    // The fill goes out first so that the stroke lies over it. It may move the contours away
    // because the stroke was built from a copy.
    if (n.fill) {
      emit(item::Polygons{n.even_odd, adjusted(*n.fill, o()), std::move(contours)});
    }
    if (n.stroke) emit(item::Polygons{0, adjusted(n.stroke->color, o()), std::move(stroke)});
  }

  void on(const node::Image& n) { emit(item::Image{o(), transform_rect(T(), n.rect), &n.bitmap}); }

  void on(const node::Shadow& n) {
    if (!(n.color.a * o() >= 0.003921569f)) return;  // below 1/255, or NaN
    const Color c = adjusted(n.color, o());
    if (axis_aligned(T())) {
      emit(item::Shadow{n.radius, n.blur, n.dx, n.dy, transform_rect(T(), n.rect), c});
      return;
    }
    // A rotated shadow becomes a plain rectangle without blur or rounding, grown on each side by a
    // quarter of the blur, at most 1. Blur 2 turns a width of 4 into 5.
    const float s = std::fmin(n.blur * 0.25f, 1.0f);
    emit_rect_polygon({n.rect.x - s + n.dx, n.rect.y - s + n.dy, n.rect.w + 2 * s, n.rect.h + 2 * s}, c);
  }

  void on(const node::PushClip& n) {
    // Each entry holds the full clip, the enclosing masks included, so a pop restores the outer
    // clip without recomputing it.
    ClipEntry e{clip().masks, intersect(clip().rect, transform_rect(T(), n.rect))};
    s_.clip.push_back(std::move(e));
  }

  void on(const node::PushClipPath& n) {
    auto contours = std::make_shared<const Contours>(n.path.flatten(T(), tol_));
    // The box narrows the clip rectangle while the contours join the mask list for the exact
    // shape. A path without points has a zero box and so clips everything away.
    const Rect bounds = raster::contour_bounds(*contours);
    ClipEntry e{clip().masks, intersect(clip().rect, bounds)};
    e.masks.push_back(std::move(contours));
    s_.clip.push_back(std::move(e));
  }

  void on(const node::PopClip&) {
    // The bottom entry set by reset stays, so surplus pops are ignored and clip(), T() and o() can
    // read the top at any time.
    if (s_.clip.size() > 1) s_.clip.pop_back();
  }
  void on(const node::PushTransform& n) { s_.transform.push_back(compose(T(), n.transform)); }
  void on(const node::PopTransform&) {
    if (s_.transform.size() > 1) s_.transform.pop_back();
  }
  void on(const node::PushOpacity& n) {
    // fmax turns a NaN alpha into 0, so the stacked opacity stays within 0..1 and nested groups
    // multiply.
    s_.opacity.push_back(o() * std::fmin(std::fmax(n.alpha, 0.0f), 1.0f));
  }
  void on(const node::PopOpacity&) {
    if (s_.opacity.size() > 1) s_.opacity.pop_back();
  }

  ResolveStacks& s_;
  float tol_;
  DrawSink& sink_;
};

}  // namespace

Rect transform_rect(const Affine& t, const Rect& r) {
  const Vec2 corners[4] = {{r.x, r.y}, {r.x + r.w, r.y}, {r.x, r.y + r.h}, {r.x + r.w, r.y + r.h}};
  // fmin and fmax return the other operand when one is NaN, so the first valid corner replaces the
  // start value. If every corner is NaN, so is the result.
  float x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN;
  for (const auto& c : corners) {
    const Vec2 p = t.apply(c);
    x0 = std::fmin(x0, p.x);
    y0 = std::fmin(y0, p.y);
    x1 = std::fmax(x1, p.x);
    y1 = std::fmax(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

void ResolveStacks::reset(Rect viewport) {
  clip.clear();
  transform.clear();
  opacity.clear();
  clip.push_back({{}, viewport});
  transform.push_back(Affine::identity());
  opacity.push_back(1.0f);
}

void resolve(const Scene& scene, Rect viewport, float tolerance, DrawSink& sink, ResolveStacks& stacks) {
  stacks.reset(viewport);
  Walk walk(stacks, tolerance, sink);
  for (const auto& n : scene.nodes) walk.node(n);
}

void resolve(const Scene& scene, Rect viewport, float tolerance, DrawSink& sink) {
  ResolveStacks stacks;
  resolve(scene, viewport, tolerance, sink, stacks);
}

}  // namespace gfx::scene
