// The page still to come (administration), the stand-in player screen, and the
// overlays of the application view.
#include "app/screens.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ui/element/composite.hpp"
#include "ui-components/stats/usage.hpp"
#include "ui-components/toast_view.hpp"
#include "ui-components/widgets.hpp"
#include "views/helpers.hpp"

namespace views {

namespace {

// Shortest decimal form that reads back as the same 32-bit float.
std::string short_float(float v) { return fmt::format("{}", v); }

std::string averages_text(const ui::stats::WindowAverages& a) {
  if (a.kind == ui::stats::WindowAverages::NoSamples) return "no samples yet";
  std::string text = short_float(a.cpu_percent) + "% cpu";
  if (a.kind == ui::stats::WindowAverages::CpuAndPower) {
    if (a.power_watts >= 1.0f) text += fmt::format(" · {:.1f}W", a.power_watts);
    else text += " · " + short_float(a.power_watts * 1000.0f) + "mW";
  }
  return text;
}

}  // namespace

El stats_modal(FrameArena& arena, const app::App& app, const Theme& theme, float width) {
  float w = width - 8;
  // A width of 100 ends at the cap of 56 and one of 50 gives 42. A width of 20 gives the floor of
  // 24, so the panel can be wider than the width passed in.
  w = w < 24 ? 24 : (w > 56 ? 56 : w);
  // One message serves the header, a click outside the panel and the Escape key, so all three
  // close it the same way.
  const app::Msg close = app::shell(app::ShellMsg::ToggleStats{});
  auto panel = El::column(arena).width(Length::fixed(w)).with([&](El& e) {
    e.padding = {1, 1, 1, 1};
    e.gap = 1;
    e.background = theme.surface;
    e.border_color = theme.outline;
    auto shadow = theme.shadow;
    // Fades a copy, so the theme's own shadow keeps its strength for whatever else uses it.
    shadow.a *= 0.45f;
    e.shadow = ui::element::BoxShadow{shadow, 0.5f, 1.5f, 0};
    e.radius = theme.control_radius;
  });
  panel.append_child(modal_header(arena, theme, "stats-modal", "runtime stats", close));
  auto line = El::text(arena, ui::stats::overlay_text(app.usage_stats)).height(Length::fixed(1));
  line.text_color = theme.text;
  panel.append_child(std::move(line));

  auto averages = El::column(arena);
  auto heading = El::text(arena, "average usage").height(Length::fixed(1));
  heading.bold = true;
  averages.append_child(std::move(heading));
  // The second value is the window in minutes, as window_averages takes it: 12 hours are 12 × 60 =
  // 720.
  const std::pair<const char*, std::uint64_t> windows[] = {{"last hour", 60}, {"12 h", 720}, {"24 h", 1440}};
  for (const auto& [label, minutes] : windows) {
    auto row = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 2; });
    auto l = El::text(arena, label).width(Length::fixed(10));
    l.text_color = theme.muted_text;
    row.append_child(std::move(l));
    row.append_child(El::text(arena, averages_text(ui::stats::window_averages(app.usage_stats, minutes))));
    averages.append_child(std::move(row));
  }
  panel.append_child(std::move(averages));

  auto series = ui::stats::minute_series(app.usage_stats, 60);
  // A line needs two points, so with fewer the whole chart is left out, its heading included. The
  // size is read here because the series is moved into the paint further down.
  if (series.size() >= 2) {
    auto chart = El::column(arena);
    auto head = El::row(arena).height(Length::fixed(1));
    auto title = El::text(arena, "cpu %");
    title.bold = true;
    head.append_child(std::move(title));
    // This empty element takes up the spare width and so pushes the note to the far end of the
    // row.
    head.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
    auto note = El::text(arena, "last hour · per minute");
    note.text_color = theme.muted_text;
    head.append_child(std::move(note));
    chart.append_child(std::move(head));
    chart.append_child(El::custom_paint(sparkline_paint(std::move(series), theme.accent), &arena)
                           .width(Length::fill(1))
                           .height(Length::fixed(5)));
    panel.append_child(std::move(chart));
  }
  panel = std::move(panel).on_click_outside(close).on_named_key(ui::element::key::escape, 0, close);
  return ui::modal::build<app::Msg>(arena, theme, "stats-modal", std::nullopt, std::move(panel));
}

// Gives nothing when there are no toasts to lay out, so a caller can skip the stack it would need
// to put them over its screen.
std::optional<El> toast_layer(FrameArena& arena, const app::App& app, const Theme& theme, float clear_bottom) {
  auto layer = ui::element::toast::layer(app.toasts, arena, theme);
  if (!layer) return std::nullopt;
  // Added to the padding the layer already has, so the toasts keep their usual distance from the
  // bar they are lifted above.
  layer->padding[2] += clear_bottom;
  return std::move(*layer).map_msg([](ui::element::toast::ToastId id) { return app::shell(app::ShellMsg::DismissToast{id}); });
}

// The controls speak in window actions of their own; each is wrapped in a shell message so that
// the App can handle it like any other.
El window_buttons(FrameArena& arena, const Theme& theme, float size) {
  return ui::window_controls(arena, theme, size).map_msg(
      [](ui::WindowAction a) { return app::shell(app::ShellMsg::Window{a}); });
}

// Without a screen from Playback an empty column is returned, and no toasts are laid out.
El player_screen(FrameArena& arena, const app::App& app, float width, float height, const Theme& theme) {
  auto screen = app.playback.screen(app.now);
  if (!screen) return El::column(arena);
  // The player sits on black: it keeps the dark palette whatever the pages use.
  El e = player::overlay(arena, Theme::dark(), *screen, width, height, app.now);
  // Toasts stand above the seek bar, the controls and the subtitles while they are shown.
  float clear = 0;
  // The larger of the two heights counts, not their sum: controls of 6 and subtitles of 4 lift the
  // toasts by 6, and by 4 once the controls are hidden. In any other state of the player nothing
  // is cleared.
  if (const auto* playing = std::get_if<app::PlayerScreen::Playing>(&screen->v)) {
    if (playing->chrome_visible) clear = player::bottom_chrome_height(width);
    clear = std::max(clear, player::subtitle_height(*playing, width));
  }
  // The player is put in a stack only when there are toasts to go with it; otherwise it is
  // returned as it is.
  if (auto toasts = toast_layer(arena, app, theme, clear)) {
    auto root = El::stack(arena).width(Length::fill(1)).height(Length::fill(1));
    root.append_child(std::move(e));
    root.append_child(std::move(*toasts));
    return root;
  }
  return e;
}

}  // namespace views
