#pragma once
// The laid-out form of a formula: a tree of boxes in ems of the math font at
// the size they were laid out with; y grows downwards.
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

namespace ui::math {

enum class MathShape : std::uint8_t {
  Surd = 0, Integral, ContourIntegral, Sum, Product, Parenthesis, Bracket, Brace, Floor, Ceiling, Bar, DoubleBar,
};

struct GlyphItem {
  char32_t ch = 0;
  float x = 0;  // pen position from the box's left edge
  float size = 1;
  bool italic = false;
};

struct MathBox;

struct MathChild {
  float x = 0, y = 0;  // top-left corner from the composite's top-left corner
  std::unique_ptr<MathBox> box;
};

struct MathBox {
  struct Glyphs {
    std::vector<GlyphItem> items;
  };
  struct Rule {};
  struct FontGlyph {
    std::uint16_t glyph = 0;
    float size = 1;
    float baseline = 0;  // from the box top to the glyph's baseline
  };
  struct Shape {
    MathShape shape = MathShape::Bar;
    std::uint8_t side = 0;  // 0 opening, 1 closing
    float stroke = 0;
  };
  struct Composite {
    std::vector<MathChild> children;
  };

  float width = 0, height = 0, ascent = 0;
  std::variant<Glyphs, Rule, FontGlyph, Shape, Composite> kind;

  MathBox() = default;
  MathBox(MathBox&&) noexcept = default;
  MathBox& operator=(MathBox&&) noexcept = default;
  // A long chain of operators nests as deep as it is long; its boxes are
  // taken apart without one call per level.
  ~MathBox();

  [[nodiscard]] float depth() const { return height - ascent; }
  template <class T>
  [[nodiscard]] const T* get() const {
    return std::get_if<T>(&kind);
  }
};

inline float script_size(float s) { return s * 0.7f > 0.5f ? s * 0.7f : 0.5f; }
inline float rule_thickness(float s) { return 0.05f * s + 0.012f; }

}  // namespace ui::math
