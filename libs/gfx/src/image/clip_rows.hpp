#pragma once
// How the CPU painters read a clip-path mask: the spans of one frame row, and
// whether a pixel's centre lies in one of them.
#include <cmath>
#include <cstdint>
#include <span>

#include "gfx/raster/clip.hpp"

namespace gfx::image {

// Spans of frame row y; empty when the row is outside the mask.
inline std::span<const raster::Span> mask_row(const raster::ClipSpans& spans, std::int32_t y) {
  const auto* r = spans.row(y);
  return r ? std::span<const raster::Span>(*r) : std::span<const raster::Span>();
}

// Column px holds the span when its centre px + 0.5 lies in [x0, x1).
inline bool span_holds(const raster::Span& s, std::int32_t px) {
  const float p = static_cast<float>(px);
  return std::ceil(s.x0 - 0.5f) <= p && p < std::ceil(s.x1 - 0.5f);
}

inline bool row_holds(std::span<const raster::Span> row, std::int32_t px) {
  for (const auto& s : row)
    if (span_holds(s, px)) return true;
  return false;
}

}  // namespace gfx::image
