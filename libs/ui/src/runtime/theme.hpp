#pragma once
// The palette the runtime and the views draw with: 19 colour slots and the
// control corner radius. Slots 8, 9, 11 and 12 carry no runtime role; their
// member names here (outline, card, panel, panel_border) are this code base's
// pick and are kept everywhere.
#include <array>
#include <cstdint>

#include "gfx/scene/geometry.hpp"

namespace ui::runtime {

using Color = gfx::scene::Color;

struct Theme {
  Color background;    // 0: scene background
  Color text;          // 1
  Color muted_text;    // 2
  Color accent;        // 3: also info toasts
  Color control;       // 4
  Color control_hover; // 5
  Color control_active;// 6
  Color field;         // 7
  Color outline;       // 8
  Color card;          // 9
  Color surface;       // 10: toast background
  Color panel;         // 11
  Color panel_border;  // 12
  Color success;       // 13
  Color amber;         // 14
  Color error;         // 15
  Color hover_tint;    // 16: alpha is a factor
  Color press_tint;    // 17: alpha is a factor
  Color shadow;        // 18
  float control_radius = 0.4f;

  static Theme dark() noexcept;
  static Theme light() noexcept;
  // The palette as 77 floats, slot by slot, the radius last.
  [[nodiscard]] std::array<float, 77> floats() const noexcept;
  // Every float equal under IEEE comparison (a NaN makes palettes unequal).
  static bool eq(const Theme& a, const Theme& b) noexcept;
  friend bool operator==(const Theme& a, const Theme& b) noexcept { return eq(a, b); }
};

}  // namespace ui::runtime
