/*
 * Registers the interface typeface and answers whether the interface runs in touch density. Both
 * answers are worked out on the first call and kept for the life of the process, while the rules
 * behind them are separate functions that take their inputs as arguments.
 */
#include "ui-components/fonts.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gfx/font/embedded.hpp"
#include "gfx/font/fallback.hpp"
#include "gfx/font/font.hpp"

namespace ui {

namespace fonts {

// Only the regular face is required. If the medium face, which serves as bold, or the italic one
// fails, that link is left out; fallback failures are ignored.
std::optional<FontId> register_ui_fonts(const Registry& r, const Files& files) {
  auto regular = r.register_proportional(files.regular);
  if (!regular) return std::nullopt;
  if (auto medium = r.register_proportional(files.medium)) r.set_bold_face(*regular, *medium);
  if (auto italic = r.register_proportional(files.italic)) r.set_italic_face(*regular, *italic);
  (void)r.register_fallback(files.emoji);
  (void)r.register_fallback(files.devanagari);
  return *regular;
}

std::optional<FontId> ui_font_id() {
  // A failed registration is remembered too, so it is not tried again.
  static const std::optional<FontId> id = [] {
    namespace emb = gfx::font::embedded;
    Registry r{gfx::font::register_proportional, gfx::font::set_bold_face, gfx::font::set_italic_face,
               gfx::font::fallback::register_fallback_font};
    return register_ui_fonts(r, Files{emb::dm_sans_regular(), emb::dm_sans_medium(), emb::dm_sans_italic(),
                                      emb::noto_emoji(), emb::noto_sans_devanagari()});
  }();
  return id;
}

}  // namespace fonts

namespace density {

bool touch_from(const char* value) { return value != nullptr && std::strcmp(value, "touch") == 0; }

// Written as a negated comparison so that a NaN height also becomes 1.5.
float touch_min_for(bool touch, float height) { return touch && !(height >= 1.5f) ? 1.5f : height; }

bool is_touch() {
  static const bool touch = touch_from(std::getenv("UI_DENSITY"));
  return touch;
}

float touch_min(float height) { return touch_min_for(is_touch(), height); }

}  // namespace density

}  // namespace ui
