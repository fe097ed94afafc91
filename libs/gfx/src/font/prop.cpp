/*
 * Rasterises characters of proportional faces into coverage bitmaps and packs them into the rows
 * of a strip. build_prop_strip asks cached_glyph for four quarter-pixel phases of each key; that
 * looks in the thread's own cache, then in the process-wide one, and calls rasterize_glyph when
 * both miss. Only the process-wide cache takes a lock. Copies of a glyph share their pixels
 * through a shared pointer, so clearing a cache leaves glyphs already handed out intact.
 */
#include "gfx/font/prop.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/numeric.hpp"
#include "gfx/font/font.hpp"
#include "gfx/font/glyph.hpp"

namespace gfx::font::prop {

// Smaller scales are drawn at full size: 0.5 gives 8, while 1.3 gives 10 and 9 gives 64.
std::uint16_t scale_eighths(float scale) {
  if (scale < 0.999f) return 8;
  const auto q = base::round_saturate<std::uint16_t>(scale * 8.0f);
  if (q == 0) return 1;
  return std::min<std::uint16_t>(q, 64);
}

RasterGlyph rasterize_glyph(char32_t ch, FontId font, std::uint32_t zoom, std::uint8_t bold, std::uint8_t /*italic*/,
                            std::uint32_t subpixel, float scale) {
  RasterGlyph out;
  out.pixels = std::make_shared<const std::vector<std::uint8_t>>();
  if (ch <= 0x20 || (ch >= 0x7F && ch <= 0x9F)) return out;
  const std::int32_t t =
      std::max<std::int32_t>(1, base::round_saturate<std::int32_t>(4.0f * static_cast<float>(zoom) * scale));
  const FaceChoice choice = face_for_char(ch, font);
  const Face& face = *choice.face;
  float a100 = 0, d100 = 0;
  if (!choice.fallback) {
    a100 = face.ascender() * 100.0f / face.units_per_em();
    d100 = face.descender() * 100.0f / face.units_per_em();
  } else {
    const float A = face.unscaled_ascent(), D = face.unscaled_descent();
    a100 = 100.0f * A / (A - D);
    d100 = 100.0f * D / (A - D);
  }
  const float lh = (a100 - d100) / 100.0f;
  const float tf = static_cast<float>(t);
  const float px = lh > 0 ? tf / lh : tf;
  const GlyphBitmap g = glyph_bitmap(choice.fallback, face, ch, px);
  float a = 0, d = 0;
  if (!choice.fallback) {
    a = face.ascender() * px / face.units_per_em();
    d = face.descender() * px / face.units_per_em();
  } else {
    const float A = face.unscaled_ascent(), D = face.unscaled_descent();
    a = px * A / (A - D);
    d = px * D / (A - D);
  }
  // d is negative and a - d is about t, so the baseline lands at the rounded ascent: a = 16, d =
  // -4 and t = 20 give 16.
  const std::int32_t b = base::round_saturate<std::int32_t>((a + tf + d) * 0.5f);
  out.top = b - (g.ymin + static_cast<std::int32_t>(g.height));
  out.left = g.xmin;
  std::uint32_t k = 0;
  // Bold widens by at least one pixel, even at zoom 1, where embolden adds none. The division
  // truncates before scaling: zoom 8 at scale 2 gives 2 * 2 = 4.
  if (bold)
    k = std::max<std::uint32_t>(
        1, base::round_saturate<std::uint32_t>(scale * static_cast<float>((zoom + 2) / 4)));
  // One extra column takes the phase shift and k more take the bold growth, so no ink is cut off
  // on the right.
  const std::size_t w = g.width, h = g.height, ow = w + 1 + k;
  std::vector<std::uint8_t> px_out(ow * h, 0);
  const float f = static_cast<float>(subpixel) / 4.0f;
  for (std::size_t r = 0; r < h; ++r) {
    const std::uint8_t* src = g.coverage.data() + r * w;
    std::uint8_t* dst = px_out.data() + r * ow;
    for (std::size_t j = 0; j <= w; ++j) {
      const float right = j < w ? src[j] : 0.0f;
      const float left = j > 0 ? src[j - 1] : 0.0f;
      // Shifts the row right by f, sharing each pixel with its right neighbour: a lone 200 at
      // subpixel 1 becomes 150 and 50.
      const float v = right * (1.0f - f) + left * f;
      dst[j] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
    for (std::uint32_t pass = 0; pass < k; ++pass)
      for (std::size_t c = w + k; c >= 1; --c) dst[c] = std::max(dst[c], dst[c - 1]);
  }
  out.width = ow;
  out.height = h;
  out.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(px_out));
  return out;
}

namespace {

struct Key {
  char32_t ch;
  FontId font;
  std::uint32_t zoom;
  std::uint8_t bold, italic;
  std::uint32_t subpixel;
  std::uint16_t eighths;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept {
    std::uint64_t h = static_cast<std::uint64_t>(k.ch) << 32 | static_cast<std::uint64_t>(k.font) << 16 | k.eighths;
    std::uint64_t g = static_cast<std::uint64_t>(k.zoom) << 32 | static_cast<std::uint64_t>(k.subpixel) << 16 |
                      static_cast<std::uint64_t>(k.bold) << 8 | k.italic;
    h ^= g * 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
  }
};
using GlyphMap = std::unordered_map<Key, RasterGlyph, KeyHash>;
thread_local GlyphMap glyph_cache;

// Behind every thread's cache, one for the process: the painting threads
// live for one frame, and without it each frame rasterised its text anew.
struct SharedGlyphs {
  std::mutex mutex;
  GlyphMap map;
};
SharedGlyphs& shared_glyphs() {
  static auto* shared = new SharedGlyphs;  // never destroyed: threads may paint during exit
  return *shared;
}

}  // namespace

RasterGlyph cached_glyph(char32_t ch, FontId font, std::uint32_t zoom, std::uint8_t bold, std::uint8_t italic,
                         std::uint32_t subpixel, std::uint16_t eighths) {
  if (glyph_cache.size() > 8191) glyph_cache.clear();
  const Key key{ch, font, zoom, bold, italic, subpixel, eighths};
  if (auto it = glyph_cache.find(key); it != glyph_cache.end()) return it->second;
  auto& shared = shared_glyphs();
  {
    std::lock_guard lock(shared.mutex);
    if (auto it = shared.map.find(key); it != shared.map.end()) return glyph_cache.emplace(key, it->second).first->second;
  }
  // Done without the lock so that other threads are not held up meanwhile; two threads may
  // therefore rasterise the same glyph at once.
  RasterGlyph g = rasterize_glyph(ch, font, zoom, bold, italic, subpixel, static_cast<float>(eighths) * 0.125f);
  {
    std::lock_guard lock(shared.mutex);
    if (shared.map.size() > 8191) shared.map.clear();
    g = shared.map.emplace(key, g).first->second;  // a glyph another thread stored first wins
  }
  glyph_cache.emplace(key, g);
  return g;
}

std::size_t glyph_cache_size() { return glyph_cache.size(); }

std::size_t PropGlyphKeyHash::operator()(const PropGlyphKey& k) const noexcept {
  const std::uint64_t h = static_cast<std::uint64_t>(k.codepoint) << 32 | static_cast<std::uint64_t>(k.font) << 16 |
                          static_cast<std::uint64_t>(k.bold) << 12 | static_cast<std::uint64_t>(k.italic) << 8 |
                          static_cast<std::uint64_t>(k.scale & 0xFF);
  return static_cast<std::size_t>(h * 0x9E3779B97F4A7C15ull);
}

PropStrip build_prop_strip(const std::vector<PropGlyphKey>& keys, std::uint32_t zoom, std::uint32_t width,
                           std::uint32_t y0) {
  PropStrip strip;
  std::uint32_t x = 0, y = 0, rh = 0;
  std::size_t count = 0;
  for (const PropGlyphKey& key0 : keys) {
    PropGlyphKey key = key0;
    // Entries are stored under the normalised scale, so a key given with scale 4 is found under 8.
    key.scale = scale_eighths(static_cast<float>(key.scale) * 0.125f);
    for (std::uint32_t sub = 0; sub < 4; ++sub) {
      const RasterGlyph g = cached_glyph(key.codepoint, key.font, zoom, key.bold, key.italic, sub, key.scale);
      if (g.width == 0 || g.height == 0) continue;
      const auto gw = static_cast<std::uint32_t>(g.width), gh = static_cast<std::uint32_t>(g.height);
      // Each glyph leaves a blank column on its right and a blank row below. At width 64 and x =
      // 50, a glyph 13 wide still fits and one 14 wide starts a new row.
      if (static_cast<std::uint64_t>(x) + gw + 1 > width) {
        y += rh + 1;
        x = 0;
        rh = 0;
      }
      if (static_cast<std::uint64_t>(gw) + 1 > width) continue;
      rh = std::max(rh, gh);
      // The width is fixed, so growing adds rows at the end and pixels already placed stay put.
      strip.pixels.resize(static_cast<std::size_t>(width) * (y + rh + 1), 0);
      for (std::uint32_t r = 0; r < gh; ++r)
        std::copy_n(g.pixels->data() + static_cast<std::size_t>(r) * gw, gw,
                    strip.pixels.data() + static_cast<std::size_t>(y + r) * width + x);
      // y0 shifts the entry only; strip.pixels itself starts at row 0.
      strip.entries[key][sub] = PropGlyphEntry{x, y0 + y, gw, gh, g.left, g.top};
      ++count;
      x += gw + 1;
    }
  }
  strip.height = count > 0 ? y + rh + 1 : 0;
  // A too-wide glyph after the last stored one has moved y down, so the buffer may still lack a
  // row.
  strip.pixels.resize(static_cast<std::size_t>(width) * strip.height, 0);
  return strip;
}

}  // namespace gfx::font::prop

namespace gfx::font {

std::vector<char32_t> expand_char_range(char32_t first, char32_t last) {
  std::vector<char32_t> out;
  // Gives nothing when first is above last. Leaving at last, before ++c, keeps the counter from
  // wrapping to 0 at the largest value.
  for (char32_t c = first; c <= last && c >= first; ++c) {
    out.push_back(c);
    if (c == last) break;
  }
  return out;
}

}  // namespace gfx::font
