#pragma once
// Stroked outlines as filled polygons. Each segment, join and cap becomes a
// small closed polygon, all wound the same way, so that a non-zero fill of
// the whole set paints their union.
#include <span>

#include "gfx/geometry.hpp"
#include "gfx/path.hpp"

namespace gfx::raster {

// Smallest box around every point (NaN coordinates ignored); the zero
// rectangle when there is no point.
Rect contour_bounds(const Contours& contours);

// Appends the stroke polygons of one polyline of half width `half`. A polyline
// whose last point repeats its first (within 1e-6, three points or more) is
// stroked closed.
void stroke_polyline(std::span<const Vec2> points, float half, StrokeCap cap, Contours& out);

// Every contour stroked with `width`, cut into dashes first when the pattern
// has a positive sum. Dashes alternate drawn and skipped, starting drawn.
Contours stroke_dashed(const Contours& contours, float width, StrokeCap cap, std::span<const float> dash,
                       float dash_offset);

// Every contour stroked solid with square caps.
Contours stroke_contours(const Contours& contours, float width);

// Points of a rounded rectangle, clockwise from the top-right corner's
// start; `segments` steps per corner. Not closed.
Contour rounded_rect_polygon(Rect r, float radius, int segments);

// Steps per corner that keep a rounded corner of this radius smooth.
int corner_segments(float radius);

// The rounded rectangle path flattened at tolerance 0.3.
Contours rounded_rect_contours(Rect r, float radius);

}  // namespace gfx::raster
