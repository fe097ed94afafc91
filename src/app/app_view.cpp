// The application's whole interface as one function of the App: the sign-in,
// player or library screen, the page header, global keys and the overlays.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/compose.hpp"
#include "views/cards.hpp"
#include "app/screens.hpp"
#include "views/shared.hpp"
#include "ui-components/fonts.hpp"
#include "ui/layout/layout.hpp"
#include "ui/layout/text.hpp"

namespace views {

namespace {

constexpr const char* sun_path =
    "M12 8a4 4 0 100 8 4 4 0 000-8zM12 1v2M12 21v2M4.22 4.22l1.42 1.42M18.36 18.36l1.42 1.42M1 12h2M21 12h2M4.22 "
    "19.78l1.42-1.42M18.36 5.64l1.42-1.42";
constexpr const char* moon_path = "M21 12.79A9 9 0 1111.21 3 7 7 0 0021 12.79z";

app::Msg shell_msg(app::ShellMsg m) { return app::shell(std::move(m)); }

}  // namespace

app::ViewFacts view_facts(const app::App& app, float width, float height, float content_width, float margin) {
  return {.width = content_width,
          .window_width = width,
          .window_height = height,
          .margin = margin,
          .images = app.images,
          .uploads = app.uploads,
          .library = app.library,
          .playback = app.playback,
          .image_base = app.image_base(),
          .now = app.now,
          .tv_mode = app.tv_mode,
          .windowed = app.windowed,
          .administers = app.is_admin == app::IsAdmin::yes};
}

namespace {

El theme_toggle(FrameArena& arena, const app::App& app, const Theme& theme, float height) {
  return icon_button(arena, theme, app.theme == 1 ? moon_path : sun_path, shell_msg(app::ShellMsg::ToggleTheme{}),
                     height, std::string_view("theme-toggle"));
}

El page_content(FrameArena& arena, const app::App& app, const Theme& theme, const app::ViewFacts& facts) {
  if (app.playback.covers_page()) return El::column(arena).height(Length::fill(1));
  if (auto page = app::compose::view(arena, app, theme, facts)) return std::move(*page);
  // A page with nothing for this user (the administration page once its
  // rights are gone) leaves the space empty.
  return El::column(arena).width(Length::fill(1)).height(Length::fill(1));
}

float tabs_width(const std::vector<TabItem>& items);

// The place of the page shown among the tabs the user sees; their count
// when it has none there.
std::size_t shown_tab(const std::vector<app::Page>& pages, app::Page page) {
  return static_cast<std::size_t>(std::find(pages.begin(), pages.end(), page) - pages.begin());
}

// The shell's own chords: search, finder, theme, statistics, quit, the pages
// and the media keys. A terminal cannot send Ctrl and a digit, so there Alt
// and the digit choose the pages as well.
El shell_keys(El e, const app::App& app) {
  using ui::element::KeyChord;
  using namespace ui::element::key;
  e = std::move(e)
          .on_key(KeyChord::ctrl(U'k'), shell_msg(app::ShellMsg::OpenSearch{}))
          .on_key(KeyChord::ctrl(U't'), shell_msg(app::ShellMsg::ToggleTheme{}))
          .on_named_key(function, 10, shell_msg(app::ShellMsg::ToggleStats{}))
          .on_key(KeyChord::ctrl(U'q'), shell_msg(app::ShellMsg::Quit{}));
  // Ctrl+1 … Ctrl+8, in the header's order.
  static_assert(app::page_tabs.size() <= 9, "a digit for each tab");
  for (std::size_t i = 0; i < app::page_tabs.size(); ++i) {
    const app::Page p = app::page_tabs[i];
    const auto digit = static_cast<char32_t>(U'1' + i);
    e = std::move(e).on_key(KeyChord::ctrl(digit), shell_msg(app::ShellMsg::Navigate{p}));
    if (!app.windowed) e = std::move(e).on_key(KeyChord::alt(digit), shell_msg(app::ShellMsg::Navigate{p}));
  }
  return std::move(e)
      .on_named_key(media_play_pause, 0, app::Msg(app::MediaCommand(app::media_command::TogglePlay{})))
      .on_named_key(media_next, 0, app::Msg(app::MediaCommand(app::media_command::Next{})))
      .on_named_key(media_previous, 0, app::Msg(app::MediaCommand(app::media_command::Previous{})))
      .on_named_key(media_stop, 0, app::Msg(app::MediaCommand(app::media_command::Stop{})));
}

El terminal_header(FrameArena& arena, const app::App& app, const Theme& theme, float cw, float hh, bool narrow) {
  auto row = El::row(arena).height(Length::fixed(hh)).with([](El& e) {
    e.gap = 2;
    e.cross_align = ui::element::align_center;
  });
  std::optional<El> name, hint;
  if (!narrow) {
    name = El::text(arena, "zuv").height(Length::fixed(1));
    name->text_color = theme.accent;
    name->bold = true;
  }
  El toggle = theme_toggle(arena, app, theme, hh);
  // Labels that do not fit leave cut fragments of words at the strip's
  // edges; the characters of the icons alone fit any terminal.
  const bool admin = app.is_admin == app::IsAdmin::yes;
  auto items = nav_items(narrow, admin);
  // Tabs wider than the room the rest of the row leaves scroll within it,
  // instead of squeezing the name and cutting the last tabs off. The chosen
  // tab is scrolled to when it changes or the room does (the room rides in
  // the request's unused vertical place, which makes the request new).
  float room = cw - 3 * row.gap - ui::layout::measure(toggle, cw).first;
  if (name) room -= ui::layout::measure(*name, cw).first + row.gap;
  if (!narrow && tabs_width(items) > room) items = nav_items(true, admin);
  // A terminal chooses the pages with Alt and a digit: the hint says so, and
  // names the search's chord too, where the tabs leave room for it.
  if (!app.tv_mode) {
    const std::string pages = fmt::format("Alt+1\u2026{} pages", items.size());
    for (const std::string& text : {pages + " \u00b7 Ctrl+K search", pages}) {
      auto t = El::text(arena, text).height(Length::fixed(1));
      const float w = ui::layout::measure(t, cw).first + row.gap;
      if (tabs_width(items) + w > room) continue;
      t.text_color = theme.muted_text;
      hint = std::move(t);
      room -= w;
      break;
    }
  }
  const std::size_t at = shown_tab(nav_pages(admin), app.page);
  auto tabs = pill_tabs(arena, theme, "page-tabs", items, at, hh);
  auto scroller = El::scroll(arena, std::move(tabs)).id("header-tabs").height(Length::fixed(hh));
  std::get<ui::element::ScrollData<app::Msg>>(scroller.payload).horizontal = true;
  if (tabs_width(items) > room) {
    float x = 0;
    for (std::size_t i = 0; i < items.size() && i < at; ++i) x += tabs_width({items[i]});
    const float w = at < items.size() ? tabs_width({items[at]}) : 0;
    scroller = std::move(scroller).scroll_to({2, x, room, w, 0}).width(Length::fixed(std::max(room, 4.0f)));
    std::get<ui::element::ScrollData<app::Msg>>(scroller.payload).hide_scrollbar = true;
  }
  if (name) row.append_child(std::move(*name));
  row.append_child(std::move(scroller));
  row.append_child(El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)));
  if (hint) row.append_child(std::move(*hint));
  row.append_child(std::move(toggle));
  return header_bar(arena, std::move(row), theme, hh);
}

// Units of the top bar besides the tabs: the left inset, the gaps, the theme
// toggle, the window controls and a drag strip wide enough to grab.
constexpr float top_bar_rest = 21;

float tabs_width(const std::vector<TabItem>& items) {
  const auto font = ui::fonts::ui_font_id().value_or(0);
  float w = 0;
  for (const auto& item : items) {
    w += 2 + (item.icon ? 2 : 0);
    if (!(item.compact && item.icon)) w += ui::layout::text::width(item.label, font) + 0.3f;  // bold when selected
  }
  return w;
}

// Labelled tabs while they fit; in a narrow window icons only, and then a
// strip that scrolls sideways, so the toggle and the window controls stay.
El window_tabs(FrameArena& arena, const app::App& app, const Theme& theme, float width) {
  const float room = width - top_bar_rest;
  const bool admin = app.is_admin == app::IsAdmin::yes;
  const std::size_t at = shown_tab(nav_pages(admin), app.page);
  auto items = nav_items(false, admin);
  if (tabs_width(items) <= room) return pill_tabs(arena, theme, "page-tabs", items, at, 1.5f);
  items = nav_items(true, admin);
  auto tabs = pill_tabs(arena, theme, "page-tabs", items, at, 1.5f);
  if (tabs_width(items) <= room) return tabs;
  auto strip = El::scroll(arena, std::move(tabs))
                   .id("page-tabs-strip")
                   .width(Length::fixed(std::max(room, 4.0f)))
                   .height(Length::fixed(1.5f));
  auto& data = std::get<ui::element::ScrollData<app::Msg>>(strip.payload);
  data.horizontal = true;
  data.hide_scrollbar = true;
  return strip;
}

}  // namespace

El window_top_bar(FrameArena& arena, const app::App& app, const Theme& theme, float width, bool library) {
  auto row = El::row(arena).height(Length::fixed(1.5f)).with([&](El& e) {
    e.padding = {0, 0, 0, 1};
    e.gap = 2;
    e.cross_align = ui::element::align_center;
    e.background = theme.card;
  });
  if (library) row.append_child(window_tabs(arena, app, theme, width));
  row.append_child(El::empty(&arena)
                       .width(Length::fill(1))
                       .height(Length::fixed(1))
                       .on_value(ui::element::share([](const ui::element::PointerValue& v) -> std::optional<app::Msg> {
                         if (v.kind == 0) return app::shell(app::ShellMsg::Window{app::WindowAction::Drag});
                         return std::nullopt;
                       })));
  if (library) {
    if (width >= 175 && !app.tv_mode) {
      auto hint = El::text(arena, "Ctrl+K search").height(Length::fixed(1));
      hint.text_color = theme.muted_text;
      row.append_child(std::move(hint));
    }
    row.append_child(theme_toggle(arena, app, theme, 1.5f));
  }
  row.append_child(window_buttons(arena, theme, 1.5f));
  return header_bar(arena, std::move(row), theme, 1.5f);
}

El library_screen(FrameArena& arena, const app::App& app, const Theme& theme, float width, float height) {
  const float pad = width < 60 ? 1.0f : 2.0f;
  const float cw = width - 2 * pad;
  const bool narrow = cw < 60;
  const float hh = std::max(narrow ? 2.0f : 1.5f, touch_min(1.5f));

  auto body = El::column(arena).with([&](El& e) {
    e.padding = {app.windowed ? 0.5f : 1.0f, pad, 1.0f, pad};
    e.gap = 1;
  });
  if (!app.windowed && !app.playback.covers_page())
    body.append_child(terminal_header(arena, app, theme, cw, hh, narrow));
  const app::ViewFacts facts = view_facts(app, width, height, cw, pad);
  auto content = page_content(arena, app, theme, facts);
  content.set_height(Length::fill(1));
  body.append_child(std::move(content));
  // The music page closes with the bar itself.
  if (app.page != app::page::music)
    if (auto bar = app.playback.bar(arena, theme)) body.append_child(std::move(*bar));

  using namespace ui::element::key;
  body = shell_keys(std::move(body)
                        .on_named_key(escape, 0, shell_msg(app::ShellMsg::Escape{}))
                        .on_key(ui::element::KeyChord::named(left, 0, 4), shell_msg(app::ShellMsg::Escape{false})),
                    app);

  auto root = El::stack(arena).width(Length::fill(1)).height(Length::fill(1));
  root.append_child(std::move(body));
  app.playback.overlays(root, arena, theme, facts);
  // The music's overlays (its panels) and the pages' layers (a title page, a person's page)
  // take the focus on layers of their own, where the body's bindings do not
  // reach: the shell's chords go with them. The dialogs hold the keys.
  if (auto* layers = root.children_list())
    for (std::size_t i = 1; i < layers->size(); ++i) (*layers)[i] = shell_keys(std::move((*layers)[i]), app);
  auto add_layer = [&](El layer) { root.append_child(shell_keys(std::move(layer), app)); };
  app::compose::layers(arena, app, theme, facts, app::LayerAt::under_dialogs, add_layer);
  app::compose::layers(arena, app, theme, facts, app::LayerAt::dialog, [&](El dialog) { root.append_child(std::move(dialog)); });
  app::compose::layers(arena, app, theme, facts, app::LayerAt::over_dialogs, add_layer);
  if (app.stats_modal_open) root.append_child(stats_modal(arena, app, theme, width));
  // The toasts keep to the bottom-right corner, over the music's bar and panels too.
  if (auto toasts = toast_layer(arena, app, theme)) root.append_child(std::move(*toasts));
  return root;
}

}  // namespace views

namespace app {

ui::Element<Msg> App::view(ui::FrameArena& arena, float width, float height, const ui::runtime::Theme& theme) const {
  using views::El;
  const float screen_height = windowed ? height - 2 : height;
  auto page_screen = compose::screen(arena, *this, theme, views::view_facts(*this, width, screen_height, width, 0));
  const bool library = !page_screen && !playback.player;
  El screen = page_screen       ? std::move(*page_screen)
              : playback.player ? views::player_screen(arena, *this, width, screen_height, theme)
                                : views::library_screen(arena, *this, theme, width, screen_height);
  if (!windowed) return screen;
  auto root = El::column(arena).width(ui::Length::fill(1)).height(ui::Length::fill(1));
  root.append_child(views::window_top_bar(arena, *this, theme, width, library));
  screen.set_height(ui::Length::fill(1));
  root.append_child(std::move(screen));
  if (auto font = ui::fonts::ui_font_id()) views::inherit_font(root, *font);
  return root;
}

}  // namespace app
