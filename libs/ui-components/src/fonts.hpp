#pragma once
// The interface font (DM Sans with its bold and italic variants and the
// emoji and Devanagari fallback faces, registered once on first use) and
// the interface density (touch when UI_DENSITY is exactly "touch").
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/error.hpp"
#include "gfx/font/font_id.hpp"

namespace ui {

namespace fonts {

using gfx::font::FontId;

// The regular face's identifier, or none when it could not be registered.
std::optional<FontId> ui_font_id();

// The registration steps, with the registry calls passed in.
struct Registry {
  std::function<base::Result<FontId>(std::span<const std::uint8_t>)> register_proportional;
  std::function<void(FontId, FontId)> set_bold_face;
  std::function<void(FontId, FontId)> set_italic_face;
  std::function<base::Result<void>(std::span<const std::uint8_t>)> register_fallback;
};
struct Files {
  std::span<const std::uint8_t> regular, medium, italic, emoji, devanagari;
};
std::optional<FontId> register_ui_fonts(const Registry& registry, const Files& files);

}  // namespace fonts

namespace density {

bool is_touch();
// At least 1.5 rows in touch density.
float touch_min(float height);

// The density rule on one value of UI_DENSITY (null when unset).
bool touch_from(const char* value);
float touch_min_for(bool touch, float height);

}  // namespace density

}  // namespace ui
