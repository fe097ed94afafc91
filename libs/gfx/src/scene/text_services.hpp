#pragma once
// Text runs are measured and painted by the font module. It installs its
// services here once at start-up, before any frame is drawn; until then a
// text run has no known width (damage treats a change to it as a full
// redraw), the CPU painter leaves text runs unpainted and the visible-text
// pass finds no characters.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "gfx/font/font_id.hpp"
#include "gfx/scene/geometry.hpp"

namespace gfx::raster {
struct ClipSpans;
}
namespace gfx::image {
struct PixelBand;
}

namespace gfx::scene {

// Style bytes of a run as the painter receives them.
struct TextStyle {
  float size = 1;
  font::FontId font = 0;
  std::uint8_t bold = 0, italic = 0, underline = 0, extra = 0;
};

// One text run in frame pixels.
struct TextRunPaint {
  float x0 = 0, y0 = 0;
  std::string_view text;
  Rect clip;
  Color color;
  std::uint32_t u = 4;  // zoom step: a cell is 2u x 4u pixels
  TextStyle style;
  const raster::ClipSpans* spans = nullptr;
};

struct TextServices {
  // Width of `text` in cell widths at size 1: for font 0 the sum of the
  // characters' cell widths, otherwise the face's text width.
  std::function<float(std::string_view text, font::FontId font)> run_width;
  // n + 1 offsets in cell widths at size 1 for a text of n characters: 0,
  // then the running sums of the character widths.
  std::function<std::vector<float>(std::string_view text, font::FontId font)> advance_offsets;
  // Paints one run into a band.
  std::function<void(image::PixelBand& band, const TextRunPaint& run)> paint_run;
};

// Installs the services; call once before drawing starts.
void install_text_services(TextServices services);
// The installed services; members are empty until installed.
const TextServices& text_services();

}  // namespace gfx::scene
