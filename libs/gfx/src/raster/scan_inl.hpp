/*
 * Finds, row by row, the filled spans on a sample line through the pixel centres and hands them to
 * a callback, cut to the clip's left and right edges. The edge list, crossings and spans use
 * buffers kept across rows.
 */
#pragma once
#include <cmath>

#include "base/numeric.hpp"

namespace gfx::raster::scan {

template <class Fn>
void centre_rows(const Contours& contours, bool even_odd, Rect clip, Fn&& fn) {
  float ymin = 0.0f;
  float ymax = 0.0f;
  if (!y_range(contours, ymin, ymax)) return;
  const float top = std::fmax(ymin, clip.y);
  const float bottom = std::fmin(ymax, clip.y + clip.h);
  const float left = clip.x;
  const float right = clip.x + clip.w;
  ActiveEdges active(edges_of(contours));
  std::vector<Crossing> xs;
  std::vector<Span> found;
  for (std::int64_t y = base::saturate_cast<std::int32_t>(std::floor(top));
       static_cast<float>(y) < bottom && y <= INT32_MAX; ++y) {
    const float s = static_cast<float>(y) + 0.5f;
    const std::vector<Edge>& row_edges = active.between(s, s);
    if (row_edges.empty()) continue;
    crossings(row_edges, s, xs);
    found.clear();
    spans(xs, even_odd, found);
    for (Span sp : found) {
      float u = std::fmax(sp.x0, left);
      float v = std::fmin(sp.x1, right);
      if (!(u < v)) continue;
      // No pixel centre lies in [u, v). For 2.6 to 2.9 both sides give 3, so b = 2 and the span
      // becomes [2, 3), cut to the clip again.
      if (std::ceil(v - 0.5f) <= std::ceil(u - 0.5f)) {
        const float b = std::floor((u + v) / 2.0f);
        u = std::fmax(b, left);
        v = std::fmin(b + 1.0f, right);
        if (!(u < v)) continue;
      }
      fn(static_cast<std::int32_t>(y), u, v);
    }
  }
}

}  // namespace gfx::raster::scan
