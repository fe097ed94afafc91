/*
 * Builds the two palettes and offers them as a flat array and for comparison. The runtime picks
 * light() or dark() on each rebuild and keeps the result in its state for the view and the
 * lowering pass. floats() and eq() each walk their own list of the same 19 colours and handle
 * control_radius apart. A new colour has to go into both lists, or it is missing from the array
 * and ignored by the comparison.
 */
#include "ui/runtime/theme.hpp"

namespace ui::runtime {

Theme Theme::dark() noexcept {
  Theme t;
  t.background = {0.05f, 0.055f, 0.08f, 1};
  t.text = {0.85f, 0.86f, 0.88f, 1};
  t.muted_text = {0.5f, 0.52f, 0.56f, 1};
  t.accent = {0.35f, 0.6f, 0.95f, 1};
  t.control = {0.16f, 0.18f, 0.24f, 1};
  t.control_hover = {0.19f, 0.22f, 0.3f, 1};
  t.control_active = {0.22f, 0.26f, 0.36f, 1};
  t.field = {0.125f, 0.135f, 0.185f, 1};
  t.outline = {0.19f, 0.21f, 0.28f, 1};
  t.card = {0.085f, 0.095f, 0.13f, 1};
  // Surface and panel share a value here but differ in light(), so one cannot stand in for the
  // other.
  t.surface = {0.12f, 0.13f, 0.18f, 1};
  t.panel = {0.12f, 0.13f, 0.18f, 1};
  t.panel_border = {0.19f, 0.21f, 0.28f, 1};
  t.success = {0.3f, 0.8f, 0.5f, 1};
  t.amber = {0.9f, 0.75f, 0.4f, 1};
  t.error = {0.92f, 0.45f, 0.45f, 1};
  // The tints are translucent, unlike the colours above, and press is stronger than hover.
  t.hover_tint = {0.85f, 0.88f, 0.95f, 0.14f};
  t.press_tint = {0.85f, 0.88f, 0.95f, 0.22f};
  t.shadow = {0, 0, 0, 0.35f};
  t.control_radius = 0.4f;
  return t;
}

Theme Theme::light() noexcept {
  Theme t;
  t.background = {0.96f, 0.96f, 0.97f, 1};
  t.text = {0.12f, 0.13f, 0.16f, 1};
  t.muted_text = {0.45f, 0.47f, 0.52f, 1};
  t.accent = {0.15f, 0.4f, 0.85f, 1};
  t.control = {0.88f, 0.89f, 0.92f, 1};
  t.control_hover = {0.83f, 0.85f, 0.9f, 1};
  t.control_active = {0.78f, 0.81f, 0.88f, 1};
  t.field = {0.925f, 0.93f, 0.955f, 1};
  t.outline = {0.78f, 0.8f, 0.85f, 1};
  t.card = {1, 1, 1, 1};
  t.surface = {0.9f, 0.92f, 0.96f, 1};
  t.panel = {1, 1, 1, 1};
  t.panel_border = {0.9f, 0.905f, 0.925f, 1};
  t.success = {0.1f, 0.55f, 0.3f, 1};
  t.amber = {0.7f, 0.5f, 0.05f, 1};
  t.error = {0.8f, 0.2f, 0.2f, 1};
  t.hover_tint = {0.1f, 0.15f, 0.3f, 0.1f};
  t.press_tint = {0.1f, 0.15f, 0.3f, 0.17f};
  t.shadow = {0.1f, 0.12f, 0.18f, 0.25f};
  t.control_radius = 0.4f;
  return t;
}

std::array<float, 77> Theme::floats() const noexcept {
  // The order fixes the positions in the result: accent, slot 3, lands at 12 to 15. The 19 colours
  // fill 0 to 75 and control_radius takes 76.
  const Color* slots[19] = {&background, &text,    &muted_text, &accent, &control, &control_hover, &control_active,
                            &field,      &outline, &card,       &surface, &panel,  &panel_border,  &success,
                            &amber,      &error,   &hover_tint, &press_tint, &shadow};
  std::array<float, 77> out{};
  for (int i = 0; i < 19; ++i) {
    out[4 * i] = slots[i]->r;
    out[4 * i + 1] = slots[i]->g;
    out[4 * i + 2] = slots[i]->b;
    out[4 * i + 3] = slots[i]->a;
  }
  out[76] = control_radius;
  return out;
}

bool Theme::eq(const Theme& a, const Theme& b) noexcept {
  static constexpr Color Theme::*slots[19] = {
      &Theme::background, &Theme::text,    &Theme::muted_text, &Theme::accent,       &Theme::control,
      &Theme::control_hover, &Theme::control_active, &Theme::field, &Theme::outline, &Theme::card,
      &Theme::surface,    &Theme::panel,   &Theme::panel_border, &Theme::success,    &Theme::amber,
      &Theme::error,      &Theme::hover_tint, &Theme::press_tint, &Theme::shadow};
  // A NaN radius equals nothing, itself included, so a theme holding one differs even from its own
  // copy.
  if (!(a.control_radius == b.control_radius)) return false;
  for (auto m : slots)
    if (!(a.*m == b.*m)) return false;
  return true;
}

}  // namespace ui::runtime
