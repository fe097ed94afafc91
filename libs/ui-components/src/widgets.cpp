/*
 * Holds the parts of the widgets that need no message type: spinner geometry and painting, the
 * busy bar's easing, and the window chrome. For the spinner, paint sizes the ring with
 * ring_metrics and strokes the track and then the path from arc_path; paint_callback packs that
 * for an element. The chrome turns clicks and presses into WindowAction values, and
 * push_window_action queues such actions for the caller.
 */
#include "ui-components/widgets.hpp"

#include <numbers>

namespace ui {

namespace spinner {

RingMetrics ring_metrics(float d) {
  const float h = d / 2;
  // The stroke is 0.3 of the half side, kept within 0.15 to 0.6. A side of 1 gives stroke 0.15 and
  // radius 0.5 - 0.075 - 0.05 = 0.375, leaving 0.05 free at the edge.
  float stroke = h * 0.3f;
  stroke = stroke < 0.15f ? 0.15f : (stroke > 0.6f ? 0.6f : stroke);
  return {std::fmax(h - stroke / 2 - 0.05f, 0.25f), stroke};
}

gfx::Path arc_path(float cx, float cy, float radius, float time) {
  constexpr float pi = std::numbers::pi_v<float>;
  const float a0 = time * 2 * pi * 1.2f;
  gfx::Path path;
  for (int k = 0; k <= 24; ++k) {
    // 24 straight segments of 12.5 degrees each make up the arc; time only shifts the start angle.
    const float a = a0 + static_cast<float>(k) * (5 * pi / 3) / 24;
    const float x = cx + radius * std::cos(a);
    const float y = cy + radius * std::sin(a);
    if (k == 0) {
      path.move_to(x, y);
    } else {
      path.line_to(x, y);
    }
  }
  return path;
}

void paint(const Colors& colors, gfx::scene::Scene& scene, float w, float h, float time) {
  const float cx = w / 2, cy = h / 2;
  // The shorter side sets the size, so the ring stays round in an oblong box.
  const auto m = ring_metrics(std::fmin(w, h));
  scene.stroke_path(gfx::Path::circle(cx, cy, m.radius), m.stroke, colors.track);
  scene.stroke_path(arc_path(cx, cy, m.radius, time), m.stroke, colors.arc);
}

element::PaintCallback paint_callback(Colors colors) {
  // The colours are captured by value because the callback runs after this function has returned.
  return element::share(
      [colors](gfx::scene::Scene& scene, float w, float h, float t) { paint(colors, scene, w, h, t); });
}

}  // namespace spinner

float busy_bar_phase(float time) {
  const float x = 0.9f * time;
  // The fraction restarts the sweep about every 1.11 time units, and the cubic eases both ends.
  // Time 0.5 gives f = 0.45 and a phase of about 0.425.
  const float f = x - std::floor(x);
  return f * f * (3 - 2 * f);
}

WindowElement window_button(FrameArena& arena, std::string_view key, std::string_view path, WindowAction action,
                            float size, const Theme& theme) {
  auto icon = WindowElement::svg_icon(arena, path, 1.8f).width(Length::fixed(1.5f)).height(Length::fixed(1));
  icon.text_color = theme.muted_text;
  auto b = WindowElement::row(arena).id(key).on_click(action).width(Length::fixed(1.5f)).height(Length::fixed(size));
  b.main_align = element::align_center;
  b.cross_align = element::align_center;
  return std::move(b).child(std::move(icon));
}

WindowElement window_controls(FrameArena& arena, const Theme& theme, float size) {
  auto row = WindowElement::row(arena);
  row.padding = {0, 0, 0, 0.5f};
  row.gap = 0.5f;
  row.cross_align = element::align_center;
  return std::move(row)
      .child(window_button(arena, "win-min", minimize_icon, WindowAction::Minimize, size, theme))
      .child(window_button(arena, "win-max", maximize_icon, WindowAction::Maximize, size, theme))
      .child(window_button(arena, "win-close", close_icon, WindowAction::Close, size, theme));
}

WindowElement window_controls(FrameArena& arena, const Theme& theme) { return window_controls(arena, theme, 1); }

WindowElement title_bar(FrameArena& arena, const Theme& theme, std::string_view title, std::string_view subtitle) {
  auto t = WindowElement::text(arena, title);
  t.bold = true;
  t.text_color = theme.accent;
  auto s = WindowElement::text(arena, subtitle);
  s.text_color = theme.muted_text;
  auto inner = WindowElement::row(arena)
                   .width(Length::fill(1))
                   .on_value(element::share([](const element::PointerValue& v) -> std::optional<WindowAction> {
                     if (v.kind == 0) return WindowAction::Drag;
                     return std::nullopt;
                   }))
                   .child(std::move(t))
                   .child(std::move(s))
                   .child(WindowElement::empty(&arena).width(Length::fill(1)).height(Length::fixed(1)));
  inner.gap = 2;
  inner.cross_align = element::align_center;
  auto outer = WindowElement::row(arena).height(Length::fixed(1));
  outer.padding = {0, 0, 0, 1};
  outer.background = theme.card;
  outer.cross_align = element::align_center;
  // The controls sit beside inner, not within it, so the drag handler on inner does not cover the
  // buttons.
  return std::move(outer).child(std::move(inner)).child(window_controls(arena, theme, 1));
}

WindowElement title_bar(FrameArena& arena, const TitleBarProps& props) {
  return title_bar(arena, props.theme, props.title, props.subtitle);
}

bool push_window_action(std::vector<WindowAction>& pending, WindowAction action) {
  if (action == WindowAction::Close) return true;
  if (pending.size() < max_pending_window_actions) pending.push_back(action);
  return false;
}

}  // namespace ui
