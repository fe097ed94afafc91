#pragma once
// CPU painting of text runs: glyph coverage masks blended in the run's colour.
#include <cstdint>
#include <span>
#include <string_view>

#include "gfx/image/pixel.hpp"
#include "gfx/raster/clip.hpp"
#include "gfx/scene/geometry.hpp"
#include "gfx/scene/text_services.hpp"

namespace gfx::image::draw {

// Blends a width x height coverage mask with its top-left corner at (x, y).
void draw_mask(PixelBand& band, float x, float y, std::span<const std::uint8_t> mask, std::uint32_t width,
               std::uint32_t height, const scene::Rect& clip, const scene::Color& colour,
               const raster::ClipSpans* spans);

// Paints one run with its top-left corner at (x0, y0) frame pixels; a cell is
// 2u x 4u pixels.
void draw_text_run(PixelBand& band, float x0, float y0, std::string_view text, const scene::Rect& clip,
                   const scene::Color& colour, std::uint32_t u, const scene::TextStyle& style,
                   const raster::ClipSpans* spans);

}  // namespace gfx::image::draw
