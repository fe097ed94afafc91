#pragma once
// Glyph coverage for the renderers: per-character bitmaps of a face at a
// pixel size, monospace cell bitmaps (2u x 4u pixels per cell) with their
// per-thread cache, and the packed cell atlas the GPU renderer uploads.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "gfx/font/face.hpp"
#include "gfx/font/font.hpp"

namespace gfx::font {

// Rasterises ch from the face face_for_char chose, at px pixels.
GlyphBitmap glyph_bitmap(bool fallback, const Face& face, char32_t ch, float px);
// The advance of ch at px pixels.
float glyph_advance_at(bool fallback, const Face& face, char32_t ch, float px);

// Coverage of one character in its cells: (cell_width × 2u) × 4u bytes.
std::vector<std::uint8_t> cell_glyph(char32_t ch, std::uint32_t u);
// Thickens strokes by (u + 2) / 4 pixels to the right when bold is set.
std::vector<std::uint8_t> embolden(std::vector<std::uint8_t> bitmap, std::uint32_t u, std::uint8_t bold);

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
// cell_glyph + embolden through the calling thread's cache (cleared whole
// once it holds more than 8,191 entries). Italic changes no pixel.
SharedBytes cached_cell_glyph(char32_t ch, std::uint32_t u, std::uint8_t bold, std::uint8_t italic);
// Entries in the calling thread's cell glyph cache.
std::size_t cell_glyph_cache_size();

struct CellAtlas {
  std::vector<std::uint8_t> pixels;  // coverage, row-major
  std::uint32_t columns = 32;
  std::uint32_t rows = 1;  // per band
  std::uint32_t width = 0, height = 0;
};

struct CellAtlasLayout {
  std::unordered_map<char32_t, std::uint32_t> cells;  // first cell of each character
  std::uint32_t used = 1;                              // cells used, the solid cell 0 included
};
CellAtlasLayout layout_cell_atlas(const std::vector<char32_t>& chars);
// Four bands of `rows` cell rows each, top to bottom: regular, bold, italic,
// bold italic. Cell 0 of band 0 is solid.
CellAtlas build_cell_atlas(const std::vector<char32_t>& chars, std::uint32_t u);

}  // namespace gfx::font
