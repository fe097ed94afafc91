#pragma once
// One parsed font face (face 0 of a font file) behind the font-file parser.
// A face is immutable for its users and may be shared between threads; the
// parser's own per-face state is guarded inside.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace gfx::font {

// Coverage of one glyph at a pixel size. xmin is the bitmap's left edge
// relative to the pen, ymin its bottom edge relative to the baseline (y up).
struct GlyphBitmap {
  std::vector<std::uint8_t> coverage;  // width x height, row-major
  std::uint32_t width = 0, height = 0;
  std::int32_t xmin = 0, ymin = 0;
  float advance = 0;  // pixels
};

// A glyph outline in font units, y up.
struct Outline {
  enum class Verb : std::uint8_t { Move, Line, Quad, Cubic };
  std::vector<Verb> verbs;
  std::vector<float> points;  // x, y pairs: 1 per Move/Line, 2 per Quad, 3 per Cubic
  float xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};

class Face {
public:
  // Parses face 0 of `bytes`, which must outlive the face. The error is the
  // parser's message.
  static base::Result<std::unique_ptr<Face>> parse(std::span<const std::uint8_t> bytes);
  // Same, keeping its own copy of the bytes.
  static base::Result<std::unique_ptr<Face>> parse_copy(std::span<const std::uint8_t> bytes);
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  // 0 when the face has no glyph for ch.
  [[nodiscard]] std::uint32_t glyph_index(char32_t ch) const;
  [[nodiscard]] bool has_glyph(char32_t ch) const { return glyph_index(ch) != 0; }

  // Line metrics of the horizontal header, in font units (descender negative).
  [[nodiscard]] bool has_line_metrics() const noexcept { return has_hhea_; }
  [[nodiscard]] float ascender() const noexcept { return ascender_; }
  [[nodiscard]] float descender() const noexcept { return descender_; }
  [[nodiscard]] float units_per_em() const noexcept { return units_per_em_; }
  [[nodiscard]] const std::string& family() const noexcept { return family_; }
  // Ascent and descent as the parser reports them (horizontal header, else
  // the OS/2 table), font units; what fallback faces are scaled by.
  [[nodiscard]] float unscaled_ascent() const noexcept { return ft_ascent_; }
  [[nodiscard]] float unscaled_descent() const noexcept { return ft_descent_; }

  // Unscaled horizontal advance of a glyph, font units.
  [[nodiscard]] float advance_units(std::uint32_t glyph) const;
  // The parser's anti-aliased rendering of a glyph at px pixels per em.
  [[nodiscard]] GlyphBitmap render(std::uint32_t glyph, float px) const;
  // The glyph's outline; false when it has none (a space).
  bool outline(std::uint32_t glyph, Outline& out) const;

private:
  Face() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::uint8_t> own_bytes_;
  mutable std::mutex mutex_;  // the parser's glyph slot is per face
  bool has_hhea_ = false;
  float ascender_ = 0, descender_ = 0, units_per_em_ = 0, ft_ascent_ = 0, ft_descent_ = 0;
  std::string family_;
};

}  // namespace gfx::font
