/*
 * Paints glyph coverage masks and whole text runs into one band of frame rows. draw_text_run
 * decodes the text and moves a pen along it: a nonzero font takes proportional glyphs with
 * fractional advances, font 0 takes fixed cells. Either way a glyph goes to draw_mask at full size
 * or to draw_scaled when size is below 0.999, and both end in mask_pixel, which clips and blends.
 * The underline is drawn last, as one rectangle over the run.
 */
#include <cmath>

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "gfx/font/font.hpp"
#include "gfx/font/glyph.hpp"
#include "gfx/font/prop.hpp"
#include "gfx/image/draw.hpp"
#include "gfx/image/text.hpp"

namespace gfx::image::draw {

namespace {

// One coverage value at (X, Y) after the clip and span tests.
inline void mask_pixel(PixelBand& band, float X, float Y, std::uint8_t m, const scene::Rect& clip,
                       const scene::Color& colour, const raster::ClipSpans* spans) {
  // Written as a negated conjunction so that a NaN coordinate fails it and paints nothing. The
  // right and bottom edges are exclusive, so clips that share an edge never both paint a pixel.
  if (!(X >= clip.x && X < clip.x + clip.w && Y >= clip.y && Y < clip.y + clip.h)) return;
  if (spans && !spans->contains(X, Y)) return;
  scene::Color c = colour;
  c.a = colour.a * static_cast<float>(m) / 255.0f;
  blend_pixel(band, base::saturate_cast<std::int32_t>(X), base::saturate_cast<std::int32_t>(Y), c);
}

// The mask shrunk to W' x H' by nearest sampling at factor `size`.
void draw_scaled(PixelBand& band, float x, float y, const std::uint8_t* mask, std::uint32_t width,
                 std::uint32_t height, std::uint32_t ws, std::uint32_t hs, float size, const scene::Rect& clip,
                 const scene::Color& colour, const raster::ClipSpans* spans) {
  for (std::uint32_t i = 0; i < hs; ++i) {
    // At size 0.5, output row 3 reads mask row 6. The clamp keeps float rounding from indexing
    // past the mask. Height and width must be at least 1, because height - 1 would wrap at 0;
    // callers skip empty results first.
    const auto row = std::min(height - 1, base::saturate_cast<std::uint32_t>(static_cast<float>(i) / size));
    for (std::uint32_t j = 0; j < ws; ++j) {
      const auto col = std::min(width - 1, base::saturate_cast<std::uint32_t>(static_cast<float>(j) / size));
      const std::uint8_t m = mask[static_cast<std::size_t>(row) * width + col];
      if (m == 0) continue;
      mask_pixel(band, x + static_cast<float>(j), y + static_cast<float>(i), m, clip, colour, spans);
    }
  }
}

void underline(PixelBand& band, float x0, float y0, float width, std::uint32_t u, const scene::Rect& clip,
               const scene::Color& colour, const raster::ClipSpans* spans) {
  const float uf = static_cast<float>(u);
  // With u = 4 the bar runs from y0 + 14 to y0 + 15, inside the 16 pixel cell. Its thickness, u /
  // 4, does not depend on the text size.
  const float top = y0 + 4 * uf - uf / 2, bottom = y0 + 4 * uf - uf / 4;
  draw_rect(band, intersect(scene::Rect{x0, top, width, bottom - top}, clip), colour, spans);
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

void draw_mask(PixelBand& band, float x, float y, std::span<const std::uint8_t> mask, std::uint32_t width,
               std::uint32_t height, const scene::Rect& clip, const scene::Color& colour,
               const raster::ClipSpans* spans) {
  // A mask shorter than width * height is skipped whole, which keeps the reads below in range. The
  // cast comes before the multiplication so the product is not cut to 32 bits.
  if (mask.size() < static_cast<std::size_t>(width) * height) return;
  for (std::uint32_t i = 0; i < height; ++i)
    for (std::uint32_t j = 0; j < width; ++j) {
      const std::uint8_t m = mask[static_cast<std::size_t>(i) * width + j];
      if (m != 0) mask_pixel(band, x + static_cast<float>(j), y + static_cast<float>(i), m, clip, colour, spans);
    }
}

void draw_text_run(PixelBand& band, float x0, float y0, std::string_view text, const scene::Rect& clip,
                   const scene::Color& colour, std::uint32_t u, const scene::TextStyle& style,
                   const raster::ClipSpans* spans) {
  const float size = style.size;
  const float uf = static_cast<float>(u);
  namespace f = gfx::font;
  if (style.font != 0) {
    // q is the size in eighths: 1.5 gives 12, and 8 or more gives 64. Below 0.999 the glyph is
    // fetched at 8, as for size 1, and shrunk by draw_scaled.
    const std::uint16_t q =
        size < 0.999f ? 8 : static_cast<std::uint16_t>(std::min(base::round_saturate<std::int32_t>(size * 8.0f), 64));
    // The pen counts in units of 2u pixels, so an advance of 1 with u = 8 moves 16 pixels.
    float p = 0;
    base::utf8::for_each(text, [&](char32_t c) {
      const float adv = (is_control(c) ? 1.0f : f::shape::cached_advance(style.font, c)) * size;
      const float X = x0 + p * 2 * uf;
      const float fx = std::floor(X);
      // Quarter-pixel phase of the pen: X = 10.6 gives fx = 10 and phase 2. The modulo keeps it in
      // 0 to 3 when X is just below an integer and the difference rounds up to 1.
      const std::uint32_t phase = static_cast<std::uint32_t>(base::saturate_cast<std::int32_t>((X - fx) * 4.0f)) % 4;
      const f::prop::RasterGlyph g = f::prop::cached_glyph(c, style.font, u, style.bold, style.italic, phase, q);
      const auto gw = static_cast<std::uint32_t>(g.width), gh = static_cast<std::uint32_t>(g.height);
      // An empty glyph draws nothing, but the pen still advances below.
      if (gw != 0 && gh != 0) {
        if (size >= 0.999f) {
          draw_mask(band, fx + static_cast<float>(g.left), y0 + static_cast<float>(g.top), *g.pixels, gw, gh, clip,
                    colour, spans);
        } else {
          const auto ws = base::round_saturate<std::uint32_t>(static_cast<float>(gw) * size);
          const auto hs = base::round_saturate<std::uint32_t>(static_cast<float>(gh) * size);
          // A thin glyph can round to nothing: a width of 1 at size 0.3 gives ws = 0.
          if (ws != 0 && hs != 0)
            draw_scaled(band, fx + static_cast<float>(g.left) * size, y0 + static_cast<float>(g.top) * size,
                        g.pixels->data(), gw, gh, ws, hs, size, clip, colour, spans);
        }
      }
      p += adv;
    });
    if (style.underline == 1)
      underline(band, x0, y0, f::text_width(text, style.font) * 2 * uf * size, u, clip, colour, spans);
    return;
  }

  float P = x0, total = 0;
  const std::uint32_t hs = size < 0.999f ? base::round_saturate<std::uint32_t>(4 * uf * size) : 4 * u;
  base::utf8::for_each(text, [&](char32_t c) {
    const std::uint32_t n = f::cell_width(c);
    // A character two cells wide with u = 8 takes 32 pixels. With n = 0 nothing is drawn and the
    // pen stays put.
    const std::uint32_t w = n * 2 * u;
    // Spaces and control codes below them draw nothing but still take their width.
    if (c > 0x20) {
      const f::SharedBytes glyph = f::cached_cell_glyph(c, u, style.bold, style.italic);
      if (size >= 0.999f) {
        draw_mask(band, P, y0, *glyph, w, 4 * u, clip, colour, spans);
      } else {
        // The shrunk glyph moves right by half the lost width and down by all the lost height, so
        // its bottom edge stays on the cell's. For w = 16, u = 8 and size 0.5 that is 4 right and
        // 16 down.
        const auto ws = base::round_saturate<std::uint32_t>(static_cast<float>(w) * size);
        if (ws != 0 && hs != 0)
          draw_scaled(band, P + static_cast<float>(w - ws) * 0.5f, y0 + static_cast<float>(4 * u - hs),
                      glyph->data(), w, 4 * u, ws, hs, size, clip, colour, spans);
      }
    }
    P += static_cast<float>(w) * size;
    total += static_cast<float>(w) * size;
  });
  if (style.underline == 1) underline(band, x0, y0, total, u, clip, colour, spans);
}

}  // namespace gfx::image::draw
