#pragma once
// A fixed grid of code points that the text renderers draw on. Writes outside
// the grid are dropped, so renderers compute coordinates freely with
// saturating arithmetic and let the canvas clip.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "libdiag/cells.hpp"

namespace libdiag {

namespace glyph {
inline constexpr char32_t top_left = U'\u250C';      // ┌
inline constexpr char32_t top_right = U'\u2510';     // ┐
inline constexpr char32_t bottom_left = U'\u2514';   // └
inline constexpr char32_t bottom_right = U'\u2518';  // ┘
inline constexpr char32_t horizontal = U'\u2500';    // ─
inline constexpr char32_t vertical = U'\u2502';      // │
inline constexpr char32_t tee_right = U'\u251C';     // ├
inline constexpr char32_t tee_left = U'\u2524';      // ┤
inline constexpr char32_t tee_down = U'\u252C';      // ┬
inline constexpr char32_t tee_up = U'\u2534';        // ┴
}  // namespace glyph

// The most cells a text drawing may take when its size is bounded (the area
// of 2048 x 2048): a canvas holds four bytes per cell.
inline constexpr std::uint64_t max_text_cells = 4194304;
// No bound on the cells of a drawing.
inline constexpr std::uint64_t unbounded_cells = UINT64_MAX;

// Fails with "drawing of {w}x{h} cells exceeds the limit of {max} cells" when a
// canvas of width x height would pass max_cells.
base::Result<void> check_canvas_size(std::uint64_t width, std::uint64_t height, std::uint64_t max_cells);

class Canvas {
 public:
  Canvas(std::uint64_t width, std::uint64_t height);

  [[nodiscard]] std::uint64_t width() const noexcept { return width_; }
  [[nodiscard]] std::uint64_t height() const noexcept { return height_; }
  [[nodiscard]] char32_t at(std::uint64_t col, std::uint64_t row) const noexcept;

  void put_char(std::uint64_t col, std::uint64_t row, char32_t ch) noexcept;
  void put_text(std::uint64_t col, std::uint64_t row, std::string_view text) noexcept;
  void hline(std::uint64_t col, std::uint64_t row, std::uint64_t count, char32_t ch) noexcept;
  void vline(std::uint64_t col, std::uint64_t row, std::uint64_t count, char32_t ch) noexcept;
  void draw_box(std::uint64_t col, std::uint64_t row, std::uint64_t width, std::uint64_t height) noexcept;
  void draw_dashed_box(std::uint64_t col, std::uint64_t row, std::uint64_t width, std::uint64_t height) noexcept;
  // A corner glyph that becomes a T where it lands on a straight line.
  void put_corner(std::uint64_t col, std::uint64_t row, char32_t corner) noexcept;
  // Rows joined by line feeds, trailing spaces and trailing empty rows dropped.
  [[nodiscard]] std::string to_text() const;

 private:
  void frame(std::uint64_t col, std::uint64_t row, std::uint64_t width, std::uint64_t height, char32_t h,
             char32_t v) noexcept;
  [[nodiscard]] bool inside(std::uint64_t col, std::uint64_t row) const noexcept {
    return col < width_ && row < height_;
  }

  std::vector<std::vector<char32_t>> rows_;
  std::uint64_t width_;
  std::uint64_t height_;
};

}  // namespace libdiag
