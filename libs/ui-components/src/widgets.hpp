#pragma once
// Ready-made element builders for pages and components: the labelled list
// row, the modal with its scrim, the loading spinner, the busy bar, the
// window-control buttons with their action queue, and the title bar. Every
// builder is a template over the message type of the tree it joins; window
// buttons are typed by `WindowAction`, which the application maps into its
// own message with `Element::map_msg`.
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/path.hpp"
#include "gfx/scene/scene.hpp"
#include "ui/element/element.hpp"
#include "ui/element/window_action.hpp"
#include "ui/runtime/theme.hpp"

namespace ui {

using runtime::Theme;
using Color = gfx::scene::Color;

namespace element {

// A list row: the label (accent and bold when highlighted), the detail or a
// filler, and the hint pushed to the right end.
template <class M>
Element<M> labelled_text(FrameArena& arena, const Theme& theme, std::string_view label, std::string_view detail,
                         std::string_view hint, bool highlighted) {
  auto row = Element<M>::row(arena).height(Length::fixed(1.5f));
  row.padding = {0, 1, 0, 1};
  row.gap = 1;
  row.cross_align = align_center;
  auto l = Element<M>::text(arena, label).height(Length::fixed(1));
  if (highlighted) {
    l.text_color = theme.accent;
    l.bold = true;
    row.background = theme.card;
    row.radius = theme.control_radius;
  }
  row.append_child(std::move(l));
  if (!detail.empty()) {
    auto d = Element<M>::text(arena, detail).width(Length::fill(1));
    d.text_color = theme.muted_text;
    row.append_child(std::move(d));
  } else {
    row.append_child(Element<M>::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
  }
  if (!hint.empty()) {
    auto h = Element<M>::text(arena, hint);
    h.text_color = theme.muted_text;
    row.append_child(std::move(h));
  }
  return row;
}

// A text input whose changes become `make(text)`.
template <class M, class F>
Element<M> text_input_with(FrameArena& arena, std::string_view text, F make) {
  return Element<M>::text_input(arena, text, share([make](std::string s) -> M { return make(std::move(s)); }));
}

}  // namespace element

namespace modal {

// The scrim over the page with the content's panel centred on it: one third of
// the way down, or `top` rows below the scrim's top. The panel fades in and
// slides up; whatever closes the modal is the caller's.
template <class M>
Element<M> build(FrameArena& arena, const Theme& theme, std::string_view key, std::optional<float> top,
                 Element<M> content) {
  auto panel = Element<M>::column(arena).id(key).child(std::move(content));
  panel.appear_duration = 0.18f;
  panel.slide_offset = std::pair<float, float>{0.0f, 1.5f};
  auto scrim = Element<M>::column(arena).id(key, std::string_view("scrim"));
  scrim.background = theme.shadow;
  scrim.appear_duration = 0.12f;
  scrim.append_child(Element<M>::empty(&arena).width(Length::fill(1)).height(top ? Length::fixed(*top)
                                                                                  : Length::fill(1)));
  scrim.append_child(Element<M>::row(arena)
                         .child(Element<M>::empty(&arena).width(Length::fill(1)).height(Length::fill(1)))
                         .child(std::move(panel))
                         .child(Element<M>::empty(&arena).width(Length::fill(1)).height(Length::fill(1))));
  scrim.append_child(Element<M>::empty(&arena).width(Length::fill(1)).height(top ? Length::fill(1)
                                                                                  : Length::fill(2)));
  return scrim;
}

}  // namespace modal

namespace spinner {

struct Colors {
  Color track;
  Color arc;
};

struct RingMetrics {
  float radius = 0;
  float stroke = 0;
};

// Radius and stroke width for a box side d.
RingMetrics ring_metrics(float d);
// The 25 points of the arc at time t (1.2 turns a second, 300 degrees long).
gfx::Path arc_path(float cx, float cy, float radius, float time);
// Draws the track ring and the turning arc into a w × h box (square units).
void paint(const Colors& colors, gfx::scene::Scene& scene, float w, float h, float time);
element::PaintCallback paint_callback(Colors colors);

template <class M>
Element<M> view_with_colors(FrameArena& arena, Color track, Color arc) {
  return Element<M>::custom_paint(paint_callback(Colors{track, arc}), &arena);
}

template <class M>
Element<M> view(FrameArena& arena, const Theme& theme, float size) {
  return view_with_colors<M>(arena, theme.surface, theme.accent)
      .width(Length::fixed(2 * size))
      .height(Length::fixed(size));
}

}  // namespace spinner

// Where the piece of the busy bar starts, as a share of the free track.
float busy_bar_phase(float time);

// An indeterminate progress bar: a piece sweeping along a track of at least 8.
template <class M>
Element<M> busy_bar(FrameArena& arena, const Theme& theme, float time, float length) {
  const float track = std::fmax(length, 8.0f);
  const float piece = std::fmax(0.28f * track, 4.0f);
  auto bar = Element<M>::row(arena).width(Length::fixed(track)).height(Length::fixed(0.35f));
  bar.background = theme.card;
  bar.radius = theme.control_radius;
  bar.append_child(
      Element<M>::empty(&arena).width(Length::fixed((track - piece) * busy_bar_phase(time))).height(Length::fill(1)));
  auto p = Element<M>::row(arena).width(Length::fixed(piece)).height(Length::fill(1));
  p.background = theme.accent;
  p.radius = theme.control_radius;
  bar.append_child(std::move(p));
  bar.append_child(Element<M>::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
  return bar;
}

// ---- window chrome ----------------------------------------------------------

using WindowElement = Element<WindowAction>;

inline constexpr std::string_view minimize_icon = "M19 9l-7 7-7-7";
inline constexpr std::string_view maximize_icon = "M5 15l7-7 7 7";
inline constexpr std::string_view close_icon = "M18 6L6 18M6 6l12 12";

WindowElement window_button(FrameArena& arena, std::string_view key, std::string_view path, WindowAction action,
                            float size, const Theme& theme);
// Minimise, maximise and close, in that order.
WindowElement window_controls(FrameArena& arena, const Theme& theme, float size);
WindowElement window_controls(FrameArena& arena, const Theme& theme);

struct TitleBarProps {
  const Theme& theme;
  std::string_view title;
  std::string_view subtitle;
};
// A title row whose press drags the window, with the window controls.
WindowElement title_bar(FrameArena& arena, const Theme& theme, std::string_view title, std::string_view subtitle);
WindowElement title_bar(FrameArena& arena, const TitleBarProps& props);

inline constexpr std::size_t max_pending_window_actions = 8;
// Queues a window action; true for close, which is never queued (the caller
// stops the run). A full queue drops the action.
bool push_window_action(std::vector<WindowAction>& pending, WindowAction action);

}  // namespace ui
