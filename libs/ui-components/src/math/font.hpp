#pragma once
// The built-in math font (DejaVu Math TeX Gyre): advances, glyph presence,
// math italic letters, glyph outlines flattened into polygons (cached per
// thread) and the tall vertical variants of its MATH table.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ui::math::font {

using Point = std::pair<float, float>;
using Contour = std::vector<Point>;

// One glyph's outline in ems, y downwards, baseline at 0.
struct MathGlyph {
  std::vector<Contour> contours;
  std::array<float, 4> bounds{};  // min x, min y, max x, max y
  float advance = 0;
};
using GlyphRef = std::shared_ptr<const MathGlyph>;

struct StretchVariant {
  float advance = 0, height = 0, top_to_baseline = 0, italic_correction = 0;
  std::uint16_t glyph = 0;
};

bool available();
bool has_glyph(char32_t c);
float advance(char32_t c, bool italic);
// The glyph and whether drawing must slant it (an italic letter the font
// lacks is drawn from its upright form).
std::optional<std::pair<GlyphRef, bool>> glyph_for_char(char32_t c, bool italic);
std::optional<GlyphRef> glyph_by_id(std::uint16_t id);
std::optional<StretchVariant> vertical_variant(char32_t c, float min_height);
// The mathematical italic letter of a character, if it has one.
std::optional<char32_t> italic_letter(char32_t c);

}  // namespace ui::math::font
