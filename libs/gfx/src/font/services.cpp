/*
 * Fills a table of callbacks that forward the scene's text measuring to the font functions and its
 * painting to the image code, then installs it.
 */
#include "gfx/font/services.hpp"

#include "gfx/font/font.hpp"
#include "gfx/image/text.hpp"
#include "gfx/scene/text_services.hpp"

namespace gfx::font {

void install_text_services() {
  scene::TextServices s;
  s.run_width = [](std::string_view text, FontId id) {
    // Font 0 is measured in whole grid cells, without looking up advances.
    return id == 0 ? static_cast<float>(str_cells(text)) : text_width(text, id);
  };
  s.advance_offsets = [](std::string_view text, FontId id) { return advance_offsets(text, id); };
  s.paint_run = [](image::PixelBand& band, const scene::TextRunPaint& run) {
    image::draw::draw_text_run(band, run.x0, run.y0, run.text, run.clip, run.color, run.u, run.style, run.spans);
  };
  scene::install_text_services(std::move(s));
}

}  // namespace gfx::font
