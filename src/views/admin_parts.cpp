// Pieces the administration sections and the import section share.
#include "views/admin_parts.hpp"

namespace views {

namespace admin_parts {

app::Msg admin(app::AdminMsg m) { return app::Msg(std::move(m)); }

El card(FrameArena& arena, const Theme& theme) {
  return El::column(arena).with([&](El& e) {
    e.padding = {1, 2, 1, 2};
    e.gap = 1;
    e.background = theme.card;
    e.radius = theme.control_radius;
  });
}

// Fixing the width makes captions of different lengths start their inputs in the same column, 10
// in with the gap of centred_row.
El caption(FrameArena& arena, const Theme& theme, std::string_view text) {
  return line(arena, text, theme.muted_text).width(Length::fixed(9));
}

El centred_row(FrameArena& arena) {
  return El::row(arena).with([](El& e) {
    e.gap = 1;
    e.cross_align = ui::element::align_center;
  });
}

}  // namespace admin_parts

// Joins caption and centred_row with a text input. The value is what the field displays, and edits
// leave through on_change, so the caller has to store the new text and pass it back in. The
// callback is moved into the element; unlike the width, no height is set here.
El labelled_input(FrameArena& arena, const Theme& theme, std::string_view caption_text, std::string_view value,
                  ui::element::TextChangeCallback<app::Msg> on_change, std::string_view id,
                  std::string_view placeholder, float input_width) {
  auto row = admin_parts::centred_row(arena);
  row.append_child(admin_parts::caption(arena, theme, caption_text));
  row.append_child(El::text_input(arena, value, std::move(on_change))
                       .id(id)
                       .placeholder(placeholder)
                       .width(Length::fixed(input_width)));
  return row;
}

}  // namespace views
