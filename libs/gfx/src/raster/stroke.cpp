/*
 * Turns polylines into closed polygons that together cover the stroked line, after cutting them
 * into dashes if asked, and builds rounded-rectangle outlines. A dashed stroke splits each contour
 * into pieces and strokes each piece as a polyline of its own: one quad per segment, then either a
 * disc on every point or joins between neighbouring segments. These polygons overlap, so they have
 * to wind the same way; with mixed windings a non-zero fill would cancel to a hole where two of
 * them meet.
 */
#include "gfx/raster/stroke.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/numeric.hpp"

namespace gfx::raster {

Rect contour_bounds(const Contours& contours) {
  float x0 = std::numeric_limits<float>::infinity();
  float y0 = x0;
  float x1 = -x0;
  float y1 = -x0;
  bool any = false;
  for (const Contour& c : contours) {
    for (Vec2 p : c) {
      any = true;
      x0 = std::fmin(x0, p.x);
      y0 = std::fmin(y0, p.y);
      x1 = std::fmax(x1, p.x);
      y1 = std::fmax(y1, p.y);
    }
  }
  if (!any) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

namespace {

struct Segment {
  Vec2 s;
  Vec2 e;
  Vec2 d;  // unit direction
};

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, float k) { return {a.x * k, a.y * k}; }

// Twice the signed area; negative for the winding the segment quads have.
float twice_area(std::span<const Vec2> poly) {
  float sum = 0.0f;
  for (std::size_t i = 0; i + 1 < poly.size(); ++i) sum += poly[i].x * poly[i + 1].y - poly[i + 1].x * poly[i].y;
  return sum;
}

// Takes a polygon whose last point repeats its first. Reversing only the points between them flips
// the winding and keeps the polygon closed on the same point.
void push_oriented(Contour poly, Contours& out) {
  if (twice_area(poly) > 0.0f) std::reverse(poly.begin() + 1, poly.end() - 1);
  out.push_back(std::move(poly));
}

void join(const Segment& a, const Segment& b, float h, Contours& out) {
  const Vec2 d0 = a.d;
  const Vec2 d1 = b.d;
  // Nearly parallel directions need no join, since the quads already meet edge to edge. A full
  // reversal also ends here and gets none.
  if (std::fabs(d0.x * d1.y - d0.y * d1.x) < 0.001f) return;
  const Vec2 u0{-d0.y, d0.x};
  const Vec2 u1{-d1.y, d1.x};
  const Vec2 sum = u0 + u1;
  const float len2 = sum.x * sum.x + sum.y * sum.y;
  if (len2 < 1e-6f) return;
  const float len = std::sqrt(len2);
  // c is the cosine of half the turn angle, so h / c is the distance from the vertex to the mitre
  // tip. For a right angle len = 1.414, c = 0.707 and l = 1.414 h. The lower bound keeps the
  // division finite.
  const float c = std::fmax((1.0f + (d0.x * d1.x + d0.y * d1.y)) / len, 1e-6f);
  const float l = h / c;
  const Vec2 m = sum * (1.0f / len);
  const Vec2 v = b.s;
  const Vec2 n0 = u0 * h;
  const Vec2 n1 = u1 * h;
  // Up to 8 h the join is a mitre, beyond that a bevel without the tip. Both sides of the vertex
  // get a polygon, so the outer side need not be worked out; the inner one falls on ground the
  // quads generally cover.
  if (l <= 8.0f * h) {
    push_oriented({v + n0, v + m * l, v + n1, v, v + n0}, out);
    push_oriented({v - n0, v - m * l, v - n1, v, v - n0}, out);
  } else {
    push_oriented({v + n0, v + n1, v, v + n0}, out);
    push_oriented({v - n0, v - n1, v, v - n0}, out);
  }
}

}  // namespace

void stroke_polyline(std::span<const Vec2> pts, float h, StrokeCap cap, Contours& out) {
  const std::size_t n = pts.size();
  const bool closed = n >= 3 && std::fabs(pts[0].x - pts[n - 1].x) < 1e-6f &&
                      std::fabs(pts[0].y - pts[n - 1].y) < 1e-6f;
  // A closed polyline leaves out its repeated last point; the segment from pts[m - 1] back to
  // pts[0] is added separately below.
  const std::size_t m = closed ? n - 1 : n;

  std::vector<Segment> segs;
  segs.reserve(m);
  const auto add = [&](Vec2 s, Vec2 e) {
    const Vec2 d = e - s;
    const float len = std::sqrt(d.x * d.x + d.y * d.y);
    // Also drops NaN lengths.
    if (!(len >= 1e-6f)) return;
    segs.push_back({s, e, d * (1.0f / len)});
  };
  for (std::size_t i = 0; i + 1 < m; ++i) add(pts[i], pts[i + 1]);
  if (closed) add(pts[m - 1], pts[0]);
  // Without a usable segment nothing is emitted, so a single point gets no disc even with round
  // caps.
  if (segs.empty()) return;

  for (std::size_t k = 0; k < segs.size(); ++k) {
    const Segment& g = segs[k];
    const Vec2 nn = Vec2{-g.d.y, g.d.x} * h;
    const bool square = !closed && cap == StrokeCap::Square;
    // Only the two free ends of an open polyline are lengthened, each by the half width. A lone
    // segment is both first and last and grows at both ends.
    const float es = square && k == 0 ? h : 0.0f;
    const float ee = square && k + 1 == segs.size() ? h : 0.0f;
    const Vec2 s = g.s - g.d * es;
    const Vec2 e = g.e + g.d * ee;
    out.push_back({s + nn, e + nn, e - nn, s - nn, s + nn});
  }

  // The discs serve as caps and joins at once, which is why this branch returns before the joins.
  // Subtracting the sine gives them the negative area that the quads have.
  if (cap == StrokeCap::Round) {
    const float step = 6.2831855f / 16.0f;
    for (Vec2 p : pts) {
      Contour disc;
      disc.reserve(17);
      for (int k = 0; k <= 16; ++k) {
        const float a = static_cast<float>(k) * step;
        disc.push_back({p.x + h * std::cos(a), p.y - h * std::sin(a)});
      }
      out.push_back(std::move(disc));
    }
    return;
  }

  for (std::size_t k = 0; k + 1 < segs.size(); ++k) join(segs[k], segs[k + 1], h, out);
  if (closed) join(segs.back(), segs.front(), h, out);
}

namespace {

// Cuts one contour into the pieces its dash pattern draws.
void dash_contour(const Contour& c, std::span<const float> dash, float period, float offset, Contours& pieces) {
  if (c.empty()) return;
  // Folds the offset into one period, then walks to the dash it falls in. With dashes 3, 1 and
  // offset -1 the phase becomes 3, the first dash is used up, and the contour starts in the gap
  // with rest = 1.
  float phase = std::fmod(offset, period);
  if (phase < 0.0f) phase += std::fabs(period);
  std::size_t idx = 0;
  bool drawn = true;
  while (dash[idx] <= phase) {
    phase -= dash[idx];
    idx = (idx + 1) % dash.size();
    drawn = !drawn;
  }
  float rest = dash[idx] - phase;

  Contour piece;
  if (drawn) piece.push_back(c.front());
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    const Vec2 a = c[i];
    const Vec2 b = c[i + 1];
    const Vec2 d = b - a;
    const float len = std::sqrt(d.x * d.x + d.y * d.y);
    float done = 0.0f;
    float left = len;
    // rest is what remains of the current dash, left what remains of the segment. On a segment of
    // length 10 with dashes 3, 1 the cuts fall at 3, 4, 7 and 8; the last dash then draws 2 and
    // carries rest = 1 into the next segment.
    while (rest < left) {
      // A dash too short to move along a long segment in float would cut
      // for ever; the rest of the segment then stays in the current dash.
      // A rest of exactly 0 (a dash that ended on the previous segment's end)
      // still cuts here, at the segment's start.
      if (rest > 0.0f && !(left - rest < left)) break;
      done += rest;
      left -= rest;
      const float t = done / len;
      const Vec2 cut = a + d * t;
      if (drawn) {
        piece.push_back(cut);
        pieces.push_back(std::move(piece));
        // A moved-from contour has no guaranteed content, so it is replaced before the next dash.
        piece = Contour{};
      } else {
        piece = Contour{cut};
      }
      idx = (idx + 1) % dash.size();
      drawn = !drawn;
      rest = dash[idx];
    }
    if (drawn) piece.push_back(b);
    rest -= left;
  }
  // A piece of one point has no length to stroke and is dropped.
  if (piece.size() >= 2) pieces.push_back(std::move(piece));
}

}  // namespace

Contours stroke_dashed(const Contours& contours, float width, StrokeCap cap, std::span<const float> dash,
                       float dash_offset) {
  const float w = std::fmax(width, 0.01f);
  const float h = w / 2.0f;
  Contours out;
  float sum = 0.0f;
  for (float d : dash) sum += d;
  // The negated test also sends a NaN sum to the solid stroke.
  if (dash.empty() || !(sum > 0.0f)) {
    for (const Contour& c : contours) stroke_polyline(c, h, cap, out);
    return out;
  }
  std::vector<float> lengths;
  lengths.reserve(dash.size());
  float period = 0.0f;
  for (float d : dash) {
    // Zero and negative entries become tiny dashes, so the period stays positive and every entry
    // still switches between drawn and skipped.
    lengths.push_back(std::fmax(d, 1e-6f));
    period += lengths.back();
  }
  // With an odd number of entries the second pass swaps drawn and skipped, so the pattern repeats
  // only after two passes: a single 2 means 2 drawn, 2 skipped, period 4.
  if (lengths.size() % 2 == 1) period *= 2.0f;
  Contours pieces;
  for (const Contour& c : contours) {
    pieces.clear();
    // The offset applies to each contour afresh; the pattern does not run on from one contour to
    // the next.
    dash_contour(c, lengths, period, dash_offset, pieces);
    for (const Contour& p : pieces) stroke_polyline(p, h, cap, out);
  }
  return out;
}

Contours stroke_contours(const Contours& contours, float width) {
  const float h = std::fmax(width, 0.01f) / 2.0f;
  Contours out;
  for (const Contour& c : contours) stroke_polyline(c, h, StrokeCap::Square, out);
  return out;
}

Contour rounded_rect_polygon(Rect r, float radius, int segments) {
  // The radius is capped at half the shorter side so that neighbouring corners cannot overlap.
  const float rr = std::fmin(std::fmin(radius, r.w / 2.0f), r.h / 2.0f);
  const int n = std::max(segments, 0);
  constexpr float kHalfPi = 1.5707964f;
  constexpr float kPi = 3.1415927f;
  const float step = n > 0 ? kPi / (2.0f * static_cast<float>(n)) : 0.0f;
  struct Corner {
    float cx;
    float cy;
    float start;
  };
  const Corner corners[] = {
      {r.x + r.w - rr, r.y + rr, -kHalfPi},
      {r.x + r.w - rr, r.y + r.h - rr, 0.0f},
      {r.x + rr, r.y + r.h - rr, kHalfPi},
      {r.x + rr, r.y + rr, kPi},
  };
  Contour out;
  out.reserve(4 * (static_cast<std::size_t>(n) + 1));
  for (const Corner& k : corners) {
    // Both ends of the arc are included, giving n + 1 points per corner; n = 0 leaves just the
    // arc's start point.
    for (int i = 0; i <= n; ++i) {
      const float a = k.start + step * static_cast<float>(i);
      out.push_back({k.cx + rr * std::cos(a), k.cy + rr * std::sin(a)});
    }
  }
  return out;
}

int corner_segments(float radius) {
  // The count grows with the square root of the radius: 2.4 gives 1.57, rounded up to 2, and 60
  // gives 7.85, rounded up to 8.
  const float v = std::ceil(std::sqrt(radius / 2.4f) * 1.5707964f);
  return std::clamp(base::saturate_cast<int>(v), 2, 24);
}

Contours rounded_rect_contours(Rect r, float radius) {
  return Path::rounded_rect(r.x, r.y, r.w, r.h, radius, radius).flatten(Affine::identity(), 0.3f);
}

}  // namespace gfx::raster
