#pragma once
// Proportional glyphs: each character rasterised for its line box at a zoom,
// text scale and quarter-pixel phase, cached per thread, and packed into the
// proportional strip of the GPU glyph texture.
#include <cstdint>
#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "gfx/font/font_id.hpp"

namespace gfx::font::prop {

struct RasterGlyph {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // width x height coverage
  std::uint64_t width = 0, height = 0;
  std::int32_t left = 0;  // from the pen position
  std::int32_t top = 0;   // from the top of the line box, downwards
};

// Text scale in eighths: 8 below 0.999, else round(s × 8) limited to 1..64.
std::uint16_t scale_eighths(float scale);

RasterGlyph rasterize_glyph(char32_t ch, FontId font, std::uint32_t zoom, std::uint8_t bold, std::uint8_t italic,
                            std::uint32_t subpixel, float scale);
// rasterize_glyph through the calling thread's cache and behind it one of the
// process (each cleared whole once it holds more than 8,191 entries), with
// scale = eighths × 0.125.
RasterGlyph cached_glyph(char32_t ch, FontId font, std::uint32_t zoom, std::uint8_t bold, std::uint8_t italic,
                         std::uint32_t subpixel, std::uint16_t eighths);
std::size_t glyph_cache_size();

struct PropGlyphKey {
  char32_t codepoint = 0;
  FontId font = 1;
  std::uint8_t bold = 0, italic = 0;
  std::uint16_t scale = 8;
  bool operator==(const PropGlyphKey&) const = default;
};
struct PropGlyphKeyHash {
  std::size_t operator()(const PropGlyphKey& k) const noexcept;
};

struct PropGlyphEntry {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::int32_t left = 0, top = 0;
};

struct PropStrip {
  std::vector<std::uint8_t> pixels;  // width x height
  // (key, subpixel) -> entry, indexed by subpixel 0..3
  std::unordered_map<PropGlyphKey, std::array<std::optional<PropGlyphEntry>, 4>, PropGlyphKeyHash> entries;
  std::uint32_t height = 0;
};
PropStrip build_prop_strip(const std::vector<PropGlyphKey>& keys, std::uint32_t zoom, std::uint32_t width,
                           std::uint32_t y0);

}  // namespace gfx::font::prop

namespace gfx::font {
// The code points first..last inclusive.
std::vector<char32_t> expand_char_range(char32_t first, char32_t last);
}  // namespace gfx::font
