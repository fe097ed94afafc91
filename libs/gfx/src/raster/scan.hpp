#pragma once
// Scanline helpers shared by the fillers and the clip masks (internal).
#include <cstdint>
#include <vector>

#include "gfx/path.hpp"
#include "gfx/raster/clip.hpp"

namespace gfx::raster::scan {

struct Edge {
  Vec2 a;
  Vec2 b;
};

struct Crossing {
  float x;
  std::int32_t winding;
};

// Every edge of every contour of two or more points, the closing edge from
// the last point back to the first included, in contour and edge order.
std::vector<Edge> edges_of(const Contours& contours);

// The edges that can cross some sampling line in [lo, hi], order kept.
void edges_between(const std::vector<Edge>& all, float lo, float hi, std::vector<Edge>& out);

// Crossings of the sampling line y = s, sorted by x (IEEE total order,
// stable). `out` is reused.
void crossings(const std::vector<Edge>& edges, float s, std::vector<Crossing>& out);

// Spans between sorted crossings by the fill rule; appended to `out`.
void spans(const std::vector<Crossing>& sorted, bool even_odd, std::vector<Span>& out);

// Min and max y over all points (NaN ignored); false when there is no point.
bool y_range(const Contours& contours, float& lo, float& hi);

// The centre-sampled spans of rows [floor(max(min y, clip top)), min(max y,
// clip bottom)), thin spans widened to one pixel; fn(y, x0, x1) per span.
template <class Fn>
void centre_rows(const Contours& contours, bool even_odd, Rect clip, Fn&& fn);

}  // namespace gfx::raster::scan

#include "gfx/raster/scan_inl.hpp"
