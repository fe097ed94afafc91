#pragma once
// CPU painting operations. All coordinates are frame pixels; pixel (x, y)
// covers [x, x+1) x [y, y+1) and its centre is (x + 0.5, y + 0.5). Every
// operation writes only the band's own pixels and follows the store-or-blend
// rule of blend_pixel. `spans`, when given, is the active clip-path mask.
#include <cstddef>
#include <cstdint>

#include "gfx/bitmap.hpp"
#include "gfx/image/clip_rows.hpp"
#include "gfx/image/pixel.hpp"
#include "gfx/scene/geometry.hpp"

namespace gfx::image::draw {

using scene::Color;
using scene::Rect;

// Intersection with sizes clamped at 0.
Rect intersect(const Rect& a, const Rect& b);

// Stretches the bitmap over `dest`, faded by `opacity`. NV12 frames are
// converted row by row as they are painted, or, when faded, from their cached
// RGBA form; the pixels are the same either way.
void draw_image(PixelBand& band, const Rect& dest, const bitmap::Bitmap& bitmap, float opacity, const Rect& clip,
                const raster::ClipSpans* spans);

// Opaque RGBA images drawn at one size in more than one frame keep a scaled
// copy and are painted from it. end_image_frame closes a painted frame (copies
// not drawn for a while are dropped); the band painter calls it.
void end_image_frame();
struct ScaledCopyStats {
  std::size_t copies = 0;  // copies holding pixels
  std::size_t bytes = 0;
  std::uint64_t reused_rows = 0;  // rows painted from a copy so far
};
ScaledCopyStats scaled_copy_stats();

// Columns [x_start, x_end) of frame row y from an RGBA bitmap; v is the row's
// vertical position in the bitmap as a fraction of its height.
void blit_row(PixelBand& band, const Rect& dest, const bitmap::Bitmap& bitmap, std::int32_t y, std::int32_t x_start,
              std::int32_t x_end, float v);

// The RGBA form of an NV12 frame, from the calling thread's cache of the two
// most recently converted frames, keyed by (id, version).
bitmap::Bitmap nv12_as_rgba(const bitmap::Bitmap& frame);

// Fills a rectangle its caller has already cut to the clip rectangle.
void draw_rect(PixelBand& band, const Rect& rect, const Color& colour, const raster::ClipSpans* spans);
// Whole pixels [x0, x1) x [y0, y1).
struct PixelHole {
  std::int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// draw_rect without spans, leaving the pixels of `hole` as they are: for
// what an opaque image painted later covers anyway.
void draw_rect_around(PixelBand& band, const Rect& rect, const Color& colour, const PixelHole& hole);
// One-pixel outline made of four edge rectangles (corners blend twice).
void draw_rect_outline(PixelBand& band, const Rect& rect, const Rect& clip, const Color& colour,
                       const raster::ClipSpans* spans);
// Anti-aliased rounded box.
void draw_rounded_rect(PixelBand& band, const Rect& rect, float radius, const Rect& clip, const Color& colour,
                       const raster::ClipSpans* spans);
// Anti-aliased outline of `width` centred on the rounded edge.
void draw_rounded_outline(PixelBand& band, const Rect& rect, float radius, float width, const Rect& clip,
                          const Color& colour, const raster::ClipSpans* spans);
// Drop shadow of the rounded box moved by (dx, dy), with a gaussian falloff.
void draw_shadow(PixelBand& band, const Rect& rect, float radius, float blur, float dx, float dy, const Rect& clip,
                 const Color& colour, const raster::ClipSpans* spans);

}  // namespace gfx::image::draw
