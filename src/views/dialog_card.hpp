#pragma once
// The frame of a centred dialog card, for any message type (the finder keeps
// its own).
#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"

namespace views {

// Padding and gap of one cell, the outline with rounded corners, and a soft
// shadow that falls below the card.
template <class M>
void dialog_card_frame(ui::Element<M>& e, const ui::runtime::Theme& theme, ui::Color background) {
  e.padding = {1, 1, 1, 1};
  e.gap = 1;
  e.background = background;
  e.border_color = theme.outline;
  e.radius = theme.control_radius;
  auto shadow = theme.shadow;
  shadow.a *= 0.45f;
  e.shadow = ui::element::BoxShadow{shadow, 1.5f, 0.0f, 0.5f};
}

}  // namespace views
