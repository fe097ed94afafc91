// The first page after sign-in, the pages still to come, and the overlays of
// the application view.
#include "views/pages.hpp"

#include <fmt/format.h>

#include "ui/element/composite.hpp"

namespace views {

namespace {

// Renders one loadable list under its title: placeholder rows while it is loading or not yet
// requested, the error text in the error colour, the `empty` text for a list without entries, or
// else the entries. `row` turns one entry into an element, which lets lists of different types
// share this code.
template <class T, class Row>
El list_section(FrameArena& arena, const app::App& app, const Theme& theme, std::string_view title,
                const app::Loadable<std::vector<T>>& list, std::string_view empty, Row row) {
  El body = El::column(arena);
  if (list.loading() || list.not_requested()) {
    body = skeleton_rows(arena, theme, app.now, {0.6f, 0.8f, 0.7f});
  } else if (const auto* error = list.error()) {
    auto t = El::text(arena, *error);
    t.text_color = theme.error;
    // The null test guards the call to empty(); a list with no value and no error would leave the
    // body blank.
    body.append_child(std::move(t));
  } else if (const auto* items = list.value(); items && items->empty()) {
    body.append_child(muted_text(arena, theme, empty));
  } else if (items) {
    body = El::column(arena);
    std::size_t shown = 0;
    for (const T& item : *items) {
      // Compares before counting, so entries 0 to 7 are appended and the ninth ends the loop.
      if (shown++ == 8) break;
      body.append_child(row(item));
    }
  }
  return labeled_section(arena, title, std::nullopt, std::move(body));
}

}  // namespace

El home_page(FrameArena& arena, const app::App& app, const Theme& theme, float) {
  auto col = El::column(arena).id("home-scroll").with([](El& e) { e.gap = 1; });
  col.append_child(list_section(arena, app, theme, "Continue watching", app.continue_watching, "nothing in progress",
                                [&](const api::ContinueWatchingItem& i) { return list_row(arena, theme, i.title, i.media_type); }));
  col.append_child(list_section(arena, app, theme, "Movies", app.movies, "no movies yet",
                                [&](const api::MovieEntry& m) {
                                  // A year of 0 counts as unknown and leaves the second text
                                  // empty.
                                  return list_row(arena, theme, m.title, m.year ? fmt::format("{}", m.year) : "");
                                }));
  col.append_child(list_section(arena, app, theme, "Shows", app.shows, "no shows yet",
                                [&](const api::ShowEntry& s) { return list_row(arena, theme, s.title, ""); }));
  return El::scroll(arena, std::move(col)).width(Length::fill(1));
}

El not_built_page(FrameArena& arena, const app::App&, const Theme& theme) {
  auto col = El::column(arena).width(Length::fill(1)).with([](El& e) {
    e.main_align = ui::element::align_center;
    e.cross_align = ui::element::align_center;
  });
  col.append_child(ui::element::two_line_text<app::Msg>(arena, theme, "not built yet",
                                                         "this page arrives with a later version"));
  return col;
}

// Centres the title of what is playing over a notice, with an empty title when there is no player.
// Escape is the one key handled here.
El player_screen(FrameArena& arena, const app::App& app, float, float, const Theme& theme) {
  auto col = El::column(arena).width(Length::fill(1)).with([](El& e) {
    e.main_align = ui::element::align_center;
    e.cross_align = ui::element::align_center;
  });
  col.append_child(ui::element::two_line_text<app::Msg>(arena, theme, app.player ? app.player->title : "",
                                                         "the player arrives with a later version"));
  return std::move(col).on_named_key(ui::element::key::escape, 0, app::shell(app::ShellMsg::Escape{}));
}

El stats_modal(FrameArena& arena, const app::App& app, const Theme& theme, float width) {
  // Leaves 8 units beside the panel and keeps its width between 24 and 56: a width of 40 gives 32,
  // 100 gives 56, and 28 gives 24 instead of 20.
  float w = width - 8;
  w = w < 24 ? 24 : (w > 56 ? 56 : w);
  auto panel = El::column(arena).width(Length::fixed(w)).id("stats-modal").with([&](El& e) {
    e.padding = {1, 1, 1, 1};
    e.gap = 1;
    e.background = theme.surface;
    e.border_color = theme.outline;
    e.radius = theme.control_radius;
  });
  // The header, a click outside and Escape all send this one message, so every way out goes
  // through the same toggle.
  const app::Msg close = app::shell(app::ShellMsg::ToggleStats{});
  panel.append_child(modal_header(arena, theme, "stats-modal", "runtime stats", close));
  panel.append_child(El::text(arena, fmt::format("view {:.1f}ms", app.usage.view_ms_average)).height(Length::fixed(1)));
  // The handlers belong to the panel and not to the full-size column around it, so a click in the
  // space beside the panel counts as outside.
  panel = std::move(panel).on_click_outside(close).on_named_key(ui::element::key::escape, 0, close);
  // Fills the whole area only to centre the panel; it has no background of its own.
  auto scrim = El::column(arena).width(Length::fill(1)).height(Length::fill(1)).with([](El& e) {
    e.main_align = ui::element::align_center;
    e.cross_align = ui::element::align_center;
  });
  scrim.append_child(std::move(panel));
  return scrim;
}

// Hands the queued toasts to the shared toast column and supplies the look of a single one. The
// callback uses the arena and theme passed to it, so it captures nothing.
std::optional<El> toast_layer(FrameArena& arena, const app::App& app, const Theme& theme) {
  return ui::element::toast::column<app::Msg>(
      app.toasts, arena, theme, [](FrameArena& a, const Theme& t, const ui::element::toast::Toast& toast) {
        // The toast's own id goes into the ids of the row and its "x", which keeps several toasts
        // apart when one of them disappears.
        auto row = El::row(a).id("toast", toast.id).with([&](El& e) {
          e.padding = {0.5f, 1, 0.5f, 1};
          e.gap = 2;
          e.background = t.surface;
          e.radius = t.control_radius;
        });
        auto text = El::text(a, toast.text);
        // Kinds other than Error and Success keep the default text colour.
        if (toast.kind == ui::element::toast::ToastKind::Error) text.text_color = t.error;
        else if (toast.kind == ui::element::toast::ToastKind::Success) text.text_color = t.success;
        row.append_child(std::move(text));
        // The message names the toast, so closing one leaves the others alone.
        row.append_child(
            El::text(a, "x").id("toast-x", toast.id).on_click(app::shell(app::ShellMsg::DismissToast{toast.id})));
        return row;
      });
}

El window_buttons(FrameArena& arena, const Theme& theme, float size) {
  auto row = El::row(arena).height(Length::fixed(size));
  // Each icon is paired with the action number it sends. The number is also part of the button's
  // id, so it must stay unique within this table.
  const std::pair<const char*, app::WindowAction> buttons[] = {
      {"M5 12h14", 1}, {"M5 5h14v14H5z", 2}, {"M6 6l12 12M18 6L6 18", 3}};
  for (const auto& [path, action] : buttons)
    row.append_child(icon_button(arena, theme, path, app::shell(app::ShellMsg::Window{action}), size,
                                 std::string_view("window-button"), static_cast<std::uint64_t>(action)));
  return row;
}

}  // namespace views
