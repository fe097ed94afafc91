#pragma once
// A laid-out formula as filled outlines: closed polygons in the layout's
// units, top-left corner at the given origin, y downwards.
#include <functional>
#include <vector>

#include "gfx/path.hpp"
#include "ui-components/math/box.hpp"
#include "ui-components/math/font.hpp"

namespace ui::math {

using font::Contour;
using font::Point;

void draw_math_formula(const MathBox& box, float x, float y, std::vector<Contour>& out);

namespace draw {

void draw_glyph_outline(const std::vector<Contour>& glyph, float px, float by, float size, float slant,
                        std::vector<Contour>& out);
// A polyline stroked with a width that varies along it (t: fraction of its
// length), square ends.
void stroke_profile(const Contour& polyline, const std::function<float(float)>& width, std::vector<Contour>& out);
void stroke_uniform(const std::vector<Contour>& polylines, float stroke, std::vector<Contour>& out);
Point point_normal(const Contour& polyline, std::size_t i);
gfx::Path integral_path(float w, float h);
Contour flatten_to_polyline(const gfx::Path& path);
// Moves every point by (dx, dy).
std::vector<Contour> translate_contours(std::vector<Contour> contours, float dx, float dy);
float signed_area(const Contour& c);

}  // namespace draw

}  // namespace ui::math
