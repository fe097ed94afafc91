#pragma once
// Polygon fillers. Contours are in pixels; every contour is filled as if
// closed (an edge joins its last point back to its first). Crossings of
// sampling lines are sorted by x and paired by the fill rule.
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

#include "gfx/geometry.hpp"
#include "gfx/image/pixel.hpp"
#include "gfx/path.hpp"
#include "gfx/scene/geometry.hpp"

namespace gfx::raster {

struct ClipSpans;

// Adds weight × horizontal coverage of [x0, x1) to the pixels it touches;
// row[i] is pixel column first + i, columns outside the row are skipped.
void accumulate_span(std::span<float> row, std::int32_t first, float x0, float x1, float weight);

namespace detail {
using RunFn = void (*)(void* sink, std::int32_t y, std::int32_t x0, std::int32_t x1, float alpha);
using SpanFn = void (*)(void* sink, std::int32_t y, float x0, float x1);
void fill_coverage(const Contours& contours, bool even_odd, Rect clip, RunFn fn, void* sink);
void fill_centres(const Contours& contours, bool even_odd, Rect clip, SpanFn fn, void* sink);
}  // namespace detail

// Anti-aliased fill: four sub-scanlines per pixel row with exact horizontal
// coverage. `sink(y, x0, x1, alpha)` receives runs of equal coverage
// (x1 exclusive, alpha in 1/255 steps); nothing outside `clip` is handed on.
template <class RunSink>
void fill_coverage(const Contours& contours, bool even_odd, Rect clip, RunSink&& sink) {
  using S = std::remove_reference_t<RunSink>;
  detail::fill_coverage(
      contours, even_odd, clip,
      [](void* s, std::int32_t y, std::int32_t x0, std::int32_t x1, float a) { (*static_cast<S*>(s))(y, x0, x1, a); },
      const_cast<void*>(static_cast<const void*>(std::addressof(sink))));
}

// Fill without anti-aliasing: one sample line per row at its centre.
// `sink(y, x0, x1)` receives spans [x0, x1) in pixels; a span too thin to
// hold a pixel centre is widened to the one pixel under its middle.
template <class SpanSink>
void fill_centres(const Contours& contours, bool even_odd, Rect clip, SpanSink&& sink) {
  using S = std::remove_reference_t<SpanSink>;
  detail::fill_centres(
      contours, even_odd, clip, [](void* s, std::int32_t y, float x0, float x1) { (*static_cast<S*>(s))(y, x0, x1); },
      const_cast<void*>(static_cast<const void*>(std::addressof(sink))));
}

// Where the coverage filler's runs go on the CPU: blended in `color` into the
// band, only inside `mask` when one is given.
struct PixelSink {
  scene::Color color;
  image::PixelBand* band = nullptr;
  const ClipSpans* mask = nullptr;

  // Blend results per destination byte for the last translucent alpha.
  struct BlendTable {
    bool valid = false;
    float alpha = 0.0f;
    std::uint8_t lut[3][256];
  };
  mutable BlendTable cache;

  void operator()(std::int32_t y, std::int32_t x0, std::int32_t x1, float alpha) const;
};

void blend_run(const PixelSink& sink, std::int32_t y, std::int32_t x0, std::int32_t x1, float alpha);

}  // namespace gfx::raster
