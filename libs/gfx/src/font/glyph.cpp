/*
 * Turns characters into 8-bit coverage for a fixed cell grid and packs them into one atlas.
 * cell_glyph picks the cell font or a fallback face, then sizes, centres and clips the glyph to
 * whole cells. cached_cell_glyph adds the bold pass and keeps the result per thread, so its cache
 * needs no lock. build_cell_atlas first fixes each character's place with layout_cell_atlas, then
 * copies the cached bitmaps there once per style band.
 */
#include "gfx/font/glyph.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/numeric.hpp"
#include "gfx/font/fallback.hpp"

namespace gfx::font {

GlyphBitmap glyph_bitmap(bool fallback, const Face& face, char32_t ch, float px) {
  if (fallback) return fallback::rasterize(face, ch, px);
  return face.render(face.glyph_index(ch), px);
}

// px is the em size for an ordinary face but the height from ascent to descent for a fallback one.
// An advance of 500 units at 16 px is 8 px with 1000 units per em, and 6.4 px in a fallback face
// 1250 units tall.
float glyph_advance_at(bool fallback, const Face& face, char32_t ch, float px) {
  const float units = face.advance_units(face.glyph_index(ch));
  if (fallback) return units * px / (face.unscaled_ascent() - face.unscaled_descent());
  return units * px / face.units_per_em();
}

namespace {

// min(a, b), an operand that is not a number yielding to the other.
float min_num(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Pixel size of cell-font glyphs: one cell wide by the capital M, one cell
// tall by the line height, whichever is tighter.
float cell_font_px(std::uint32_t u) {
  const Face& f = cell_font();
  const float m = glyph_advance_at(false, f, U'M', 100.0f) / 100.0f;
  const float line = (f.ascender() - f.descender()) * 100.0f / f.units_per_em() / 100.0f;
  return min_num(2.0f * static_cast<float>(u) / m, 4.0f * static_cast<float>(u) / line);
}

}  // namespace

std::vector<std::uint8_t> cell_glyph(char32_t ch, std::uint32_t u) {
  const std::uint32_t n = cell_width(ch);
  const std::int32_t W = static_cast<std::int32_t>(n * 2 * u), H = static_cast<std::int32_t>(4 * u);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(W) * static_cast<std::size_t>(H), 0);
  if (ch < 0x21) return out;

  const Face* face = &cell_font();
  bool fallback = false;
  float px = 0;
  if (face->has_glyph(ch)) {
    px = cell_font_px(u);
  } else if (const Face* fb = fallback::find_fallback_font(ch)) {
    face = fb;
    fallback = true;
    const float a = glyph_advance_at(true, *fb, ch, 100.0f) / 100.0f;
    const float k100 = 100.0f / (fb->unscaled_ascent() - fb->unscaled_descent());
    const float r = (fb->unscaled_ascent() * k100 - fb->unscaled_descent() * k100) / 100.0f;
    px = r > 0 ? 4.0f * static_cast<float>(u) / r : 4.0f * static_cast<float>(u);
    // A fallback glyph starts at the full cell height and shrinks if its advance would pass its
    // cells: at u = 4 in one cell, 16 px with an advance of 1.25 per px drops to 8 / 1.25 = 6.4
    // px.
    if (a > 0) px = min_num(px, static_cast<float>(W) / a);
  } else {
    px = cell_font_px(u);
  }

  const GlyphBitmap g = glyph_bitmap(fallback, *face, ch, px);
  float asc = 0, desc = 0;
  if (!fallback) {
    asc = face->ascender() * px / face->units_per_em();
    desc = face->descender() * px / face->units_per_em();
  } else {
    const float k = px / (face->unscaled_ascent() - face->unscaled_descent());
    asc = face->unscaled_ascent() * k;
    desc = face->unscaled_descent() * k;
  }
  const std::int32_t left =
      base::round_saturate<std::int32_t>((static_cast<float>(W) - g.advance) * 0.5f) + g.xmin;
  // The descender is negative, so this centres the line rather than the ink: H = 16, asc = 10,
  // desc = -2 gives 12, with the line spanning rows 2 to 14.
  const std::int32_t baseline = base::round_saturate<std::int32_t>((static_cast<float>(H) + asc + desc) * 0.5f);
  const std::int32_t top = baseline - (g.ymin + static_cast<std::int32_t>(g.height));
  for (std::uint32_t r = 0; r < g.height; ++r) {
    const std::int64_t y = static_cast<std::int64_t>(top) + r;
    if (y < 0 || y >= H) continue;
    for (std::uint32_t c = 0; c < g.width; ++c) {
      const std::int64_t x = static_cast<std::int64_t>(left) + c;
      if (x < 0 || x >= W) continue;
      out[static_cast<std::size_t>(y * W + x)] = g.coverage[static_cast<std::size_t>(r) * g.width + c];
    }
  }
  return out;
}

std::vector<std::uint8_t> embolden(std::vector<std::uint8_t> bitmap, std::uint32_t u, std::uint8_t bold) {
  if (!bold) return bitmap;
  // Rounds u / 4 to the nearest whole: u = 1 gives no pass, so bold equals regular there; u = 2
  // gives one and u = 6 two.
  const std::uint32_t passes = (u + 2) / 4;
  const std::size_t h = 4 * static_cast<std::size_t>(u);
  if (passes == 0 || bitmap.size() < h) return bitmap;
  const std::size_t w = bitmap.size() / h;
  if (w < 2) return bitmap;
  for (std::uint32_t p = 0; p < passes; ++p)
    for (std::size_t r = 0; r < h; ++r) {
      std::uint8_t* row = bitmap.data() + r * w;
      // Right to left, so each pass reads neighbours it has not changed yet and spreads ink by one
      // pixel; the other way would smear it along the row. The width stays, so ink pushed past the
      // last column is lost.
      for (std::size_t x = w - 1; x >= 1; --x) row[x] = std::max(row[x], row[x - 1]);
    }
  return bitmap;
}

namespace {

struct CellKey {
  char32_t ch;
  std::uint32_t u;
  std::uint8_t bold, italic;
  bool operator==(const CellKey&) const = default;
};
struct CellKeyHash {
  std::size_t operator()(const CellKey& k) const noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(k.ch) * 0x9E3779B97F4A7C15ull;
    h ^= (static_cast<std::uint64_t>(k.u) << 16 | static_cast<std::uint64_t>(k.bold) << 8 | k.italic) +
         0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
  }
};
thread_local std::unordered_map<CellKey, SharedBytes, CellKeyHash> cell_cache;

}  // namespace

SharedBytes cached_cell_glyph(char32_t ch, std::uint32_t u, std::uint8_t bold, std::uint8_t italic) {
  // Runs before the lookup, so at 8,192 entries even a cached key is rendered again. Callers
  // holding SharedBytes keep their bitmaps.
  if (cell_cache.size() > 8191) cell_cache.clear();
  const CellKey key{ch, u, bold, italic};
  if (auto it = cell_cache.find(key); it != cell_cache.end()) return it->second;
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(embolden(cell_glyph(ch, u), u, bold));
  cell_cache.emplace(key, bytes);
  return bytes;
}

std::size_t cell_glyph_cache_size() { return cell_cache.size(); }

CellAtlasLayout layout_cell_atlas(const std::vector<char32_t>& chars) {
  CellAtlasLayout out;
  std::uint32_t p = 1;
  for (char32_t c : chars) {
    const std::uint32_t w = cell_width(c);
    if (p % 32 + w > 32) p = (p / 32 + 1) * 32;  // a character never straddles a row end
    out.cells[c] = p;
    p += w;
  }
  out.used = p;
  return out;
}

CellAtlas build_cell_atlas(const std::vector<char32_t>& chars, std::uint32_t u) {
  const CellAtlasLayout layout = layout_cell_atlas(chars);
  CellAtlas atlas;
  atlas.columns = 32;
  atlas.rows = std::max<std::uint32_t>(1, (layout.used + 31) / 32);
  atlas.width = 64 * u;
  atlas.height = 4 * atlas.rows * 4 * u;
  atlas.pixels.assign(static_cast<std::size_t>(atlas.width) * atlas.height, 0);
  for (std::uint32_t y = 0; y < 4 * u; ++y)
    std::fill_n(atlas.pixels.begin() + static_cast<std::ptrdiff_t>(y) * atlas.width, 2 * u, std::uint8_t{255});
  for (std::uint32_t band = 0; band < 4; ++band) {
    const auto bold = static_cast<std::uint8_t>(band % 2), italic = static_cast<std::uint8_t>(band >= 2);
    for (char32_t c : chars) {
      auto it = layout.cells.find(c);
      if (it == layout.cells.end()) {
        std::fputs("gfx: no entry found for key\n", stderr);
        std::abort();
      }
      const std::uint32_t k = it->second;
      const SharedBytes glyph = cached_cell_glyph(c, u, bold, italic);
      // embolden keeps the size, so gw is 2u times the cell_width the layout reserved, and the
      // copy stays inside the character's cells. u must be above 0 here.
      const std::size_t gw = glyph->size() / (4 * u);
      const std::size_t x0 = (k % 32) * 2 * u;
      // Cell k = 33 in band 1, with 2 rows per band and u = 4, lands at x = 8, y = (2 + 1) * 16 =
      // 48.
      const std::size_t y0 = (band * atlas.rows + k / 32) * 4 * u;
      for (std::size_t r = 0; r < 4 * u; ++r)
        std::copy_n(glyph->data() + r * gw, gw, atlas.pixels.data() + (y0 + r) * atlas.width + x0);
    }
  }
  return atlas;
}

}  // namespace gfx::font
