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

// The edges that can cross a sampling line in a band of y, in their
// original order, for bands that move down the screen.
class ActiveEdges {
public:
  explicit ActiveEdges(std::vector<Edge> edges);
  // Edges that may cross some line in [lo, hi]; `lo` never decreases
  // between calls.
  const std::vector<Edge>& between(float lo, float hi);

private:
  std::vector<Edge> edges_;
  std::vector<float> top_;
  std::vector<float> bottom_;
  std::vector<std::uint32_t> by_top_;  // edge indices sorted by top
  std::size_t next_ = 0;
  std::vector<std::uint32_t> active_;  // sorted by index
  std::vector<Edge> out_;
};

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
