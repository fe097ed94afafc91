#pragma once
// Pieces the administration sections and the import section share.
#include <optional>
#include <string_view>

#include "views/shared.hpp"

namespace views::admin_parts {

app::Msg admin(app::AdminMsg m);
// A field's caption, 9 wide.
El caption(FrameArena& arena, const Theme& theme, std::string_view text);
// A form card: the panel colour, inset 1 above and below and 2 at the sides, gap 1.
El card(FrameArena& arena, const Theme& theme);
// A row with gap 1 and its children centred across.
El centred_row(FrameArena& arena);

}  // namespace views::admin_parts

namespace views {
// A caption 9 wide and a text input, 26 wide unless told.
El labelled_input(FrameArena& arena, const Theme& theme, std::string_view caption, std::string_view value,
                  ui::element::TextChangeCallback<app::Msg> on_change, std::string_view id,
                  std::string_view placeholder, float input_width = 26);
}  // namespace views
