#pragma once
// The character a terminal shows for an icon: the cell grid cannot draw a
// path legibly, so each icon the program draws has one character chosen for
// its meaning, looked up by the icon's path data.
#include <string_view>

namespace ui::element {

// The icon's character; U+2022 (bullet) for a path without one.
char32_t icon_glyph(std::string_view path_data) noexcept;

}  // namespace ui::element
