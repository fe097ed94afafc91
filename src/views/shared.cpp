/*
 * Builds the element trees that the pages share, from headings and buttons to tab strips, poster
 * frames and loading placeholders. Each builder allocates from the caller's FrameArena, takes
 * colours and corner radii from the Theme, and moves finished children into a row, column or stack
 * that it returns by value. The small helpers at the top make the texts, spacers and spinners that
 * the later builders combine. Sizes of touch targets go through touch_min before paddings are
 * derived from them. The callbacks at the end turn typed text into app messages.
 */
#include "views/shared.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include <fmt/format.h>

#include "gfx/scene/scene.hpp"
#include "views/helpers.hpp"
#include "ui-components/fonts.hpp"
#include "ui-components/widgets.hpp"

namespace views {

namespace {
constexpr gfx::scene::Color white{1, 1, 1, 1};

// A missing colour is assigned as it is, leaving the element without one of its own. The height is
// left alone, so callers that need exactly one line use fixed_text.
El text_of(FrameArena& arena, std::string_view s, std::optional<gfx::scene::Color> color, bool bold = false) {
  auto e = El::text(arena, s);
  e.text_color = color;
  e.bold = bold;
  return e;
}
El fixed_text(FrameArena& arena, std::string_view s, std::optional<gfx::scene::Color> color, bool bold = false) {
  return text_of(arena, s, color, bold).height(Length::fixed(1));
}
// Fills the free space in both directions: in a row it pushes later children to the right edge, in
// a column it takes up the height left over.
El spacer(FrameArena& arena) { return El::empty(&arena).width(Length::fill(1)).height(Length::fill(1)); }

ui::element::PaintCallback spinner_paint(gfx::scene::Color track, gfx::scene::Color arc) {
  return ui::spinner::paint_callback(ui::spinner::Colors{track, arc});
}
}  // namespace

bool is_touch() { return ui::density::is_touch(); }
float touch_min(float x) { return ui::density::touch_min(x); }

El section_heading(FrameArena& arena, const Theme& theme, std::string_view title) {
  return section_heading_with(arena, theme, title, {});
}

// The spacer stands between title and trailing elements, so the title stays left and the trailing
// ones line up at the right in the order given. They are moved out of the vector, which is why it
// is taken by value.
El section_heading_with(FrameArena& arena, const Theme& theme, std::string_view title, std::vector<El> trailing) {
  auto row = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 1; });
  row.append_child(text_of(arena, title, theme.text, true));
  row.append_child(spacer(arena));
  for (auto& t : trailing) row.append_child(std::move(t));
  return row;
}

El titled_section(FrameArena& arena, const Theme& theme, std::string_view caption, El content) {
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  col.append_child(fixed_text(arena, caption, theme.text, true));
  col.append_child(std::move(content));
  return col;
}

El list_row(FrameArena& arena, const Theme& theme, std::string_view primary, std::string_view secondary) {
  // The row is 1 high, or 1.5 under touch density; cross_align keeps the texts in the middle of
  // the taller row.
  auto row = El::row(arena).height(Length::fixed(touch_min(1))).with([&](El& e) {
    e.padding = {0, 1, 0, 1};
    e.gap = 2;
    e.cross_align = ui::element::align_center;
    e.radius = theme.control_radius;
  });
  // The primary text takes the free width, which puts the secondary text at the right edge without
  // a spacer.
  row.append_child(El::text(arena, primary).width(Length::fill(1)));
  row.append_child(text_of(arena, secondary, theme.muted_text));
  return row;
}

// The non-template half of icon_button, which has already hashed the key parts into the id.
// Callers should go through that template, since it makes an id exactly when there is an action.
El icon_button_impl(FrameArena& arena, const Theme& theme, std::string_view path, std::optional<app::Msg> action,
                    float height, std::optional<std::uint64_t> id) {
  const bool touch = is_touch();
  const float h = touch_min(height);
  auto row = El::row(arena).width(Length::fixed(touch ? 4 : 3)).height(Length::fixed(h)).with([&](El& e) {
    // Splits what remains above the icon's height of 1 evenly: h = 2 gives 0.5 above and below, a
    // touch height of 1.5 gives 0.25. A height under 1 without touch would make the padding
    // negative.
    const float v = (h - 1) / 2;
    e.padding = {v, 0.5f, v, 0.5f};
    e.radius = theme.control_radius;
  });
  auto icon = El::svg_icon(arena, path, touch ? 1.9f : 1.6f).width(Length::fixed(touch ? 2.4f : 2)).height(
      Length::fixed(1));
  // A disabled icon is drawn in the surface colour, so it recedes instead of looking like
  // something to press.
  icon.text_color = action ? theme.muted_text : theme.surface;
  row.append_child(std::move(icon));
  // on_click consumes the row it is called on, so its result has to be assigned back. Without an
  // action the row is returned with neither id nor handler.
  if (action) {
    row.set_id(id);
    row = std::move(row).on_click(std::move(*action));
  }
  return row;
}

// The presence of an action decides everything at once: accent background, white label, id and
// click handler with one, surface background and muted label without.
El text_button(FrameArena& arena, const Theme& theme, std::string_view key, std::string_view label,
               std::optional<app::Msg> action) {
  auto row = El::row(arena).with([&](El& e) {
    e.padding = {0.5f, 1.5f, 0.5f, 1.5f};
    e.cross_align = ui::element::align_center;
    e.radius = theme.control_radius;
    e.background = action ? theme.accent : theme.surface;
  });
  row.append_child(fixed_text(arena, label, action ? white : theme.muted_text, true));
  if (action) row = std::move(row).id(key).on_click(std::move(*action));
  return row;
}

// The input's own width and height are overwritten here, so sizes set by the caller before passing
// it in have no effect.
El form_field(FrameArena& arena, const Theme& theme, std::string_view caption, El input, float height) {
  auto col = El::column(arena).with([](El& e) { e.gap = 0.5f; });
  col.append_child(fixed_text(arena, caption, theme.muted_text));
  input.set_width(Length::fill(1));
  input.set_height(Length::fixed(touch_min(height)));
  col.append_child(std::move(input));
  return col;
}

El modal_header(FrameArena& arena, const Theme& theme, std::string_view key, std::string_view title, app::Msg close) {
  auto row = El::row(arena).height(Length::fixed(1));
  row.append_child(text_of(arena, title, theme.accent, true));
  row.append_child(spacer(arena));
  // The label names a key, but only a click is bound here. Joining the dialog's key with "close"
  // keeps the ids of different dialogs apart.
  row.append_child(text_of(arena, "esc close", theme.muted_text).id(key, "close").on_click(std::move(close)));
  return row;
}

El muted_text(FrameArena& arena, const Theme& theme, std::string_view text) {
  return text_of(arena, text, theme.muted_text);
}

El line(FrameArena& arena, std::string_view text, std::optional<gfx::scene::Color> color, bool bold) {
  auto t = El::text(arena, text).height(Length::fixed(1));
  // Unlike text_of, which also assigns an absent colour, this leaves the colour that El::text set
  // when none is given.
  if (color) t.text_color = *color;
  t.bold = bold;
  return t;
}

// The key serves twice: it opens the message, as in "stats failed to load", and it is part of the
// button's id, so changing it alters both. The button sends the same Refresh message whatever the
// key is.
El retry_row(FrameArena& arena, const Theme& theme, std::string_view key, std::string_view error) {
  auto row = El::row(arena).with([&](El& e) {
    e.padding = {0, 1, 0, 1};
    e.gap = 1;
    e.cross_align = ui::element::align_center;
    e.background = theme.card;
    e.radius = theme.control_radius;
  });
  row.append_child(text_of(arena, "\u26a0", theme.error));
  row.append_child(fixed_text(arena, fmt::format("{} failed to load", key), std::nullopt));
  // A long error is cut to its first 39 characters and an ellipsis, and line feeds become spaces,
  // so it stays on the single line that fixed_text allows.
  row.append_child(fixed_text(arena, ellipsize(error, 40), theme.muted_text));
  row.append_child(spacer(arena));
  row.append_child(El::button(arena, "retry", app::Msg(app::AdminMsg(app::admin_msg::Refresh{}))).id("retry", key));
  return row;
}

El progress_bar(FrameArena& arena, const Theme& theme, float fraction) {
  if (!(fraction >= 0)) fraction = 0;  // NaN too
  if (fraction > 1) fraction = 1;
  auto track = El::row(arena).width(Length::fill(1)).height(Length::fixed(0.5f)).with([&](El& e) {
    e.background = theme.surface;
    e.radius = 0.25f;
  });
  // The bar gets a share of at least 0.02, so that a transfer which has just begun still shows a
  // sliver of accent colour.
  track.append_child(El::row(arena).width(Length::fill(std::max(fraction, 0.02f))).height(Length::fixed(0.5f)).with(
      [&](El& e) {
        e.background = theme.accent;
        e.radius = 0.25f;
      }));
  // The rest is taken from the real fraction, not the raised one: fraction 0 gives shares 0.02 and
  // 1, fraction 0.5 gives 0.5 and 0.5.
  track.append_child(El::empty(&arena).width(Length::fill(1 - fraction)).height(Length::fill(1)));
  return track;
}

std::optional<std::string> transfer_rate_text(std::optional<double> rate, std::uint64_t sent, std::uint64_t total) {
  // Written as a negated comparison so that NaN is turned away along with zero and negative rates;
  // the division below needs a positive rate.
  if (!rate || !(*rate > 0)) return std::nullopt;
  // The counts are unsigned, so sent > total must be caught before subtracting or the difference
  // would wrap to a huge number. With 90 MiB left at 1 MiB/s the result is 90 seconds.
  const double left = sent > total ? 0.0 : static_cast<double>(total - sent) / *rate;
  return fmt::format("{} · {}", format_rate(*rate), format_duration_secs(left));
}

// ---- poster frame, loading line, skeleton rows ----

El poster_placeholder(const PosterSpec& slot, FrameArena& arena, const Theme& theme) {
  // height_or_aspect is the height itself when fixed_height is set, otherwise width divided by
  // height. A width of 10 with aspect 0.5 gives height 20; an aspect of 0 is raised to 0.1 and
  // gives 100 instead of dividing by zero.
  const float height = slot.fixed_height ? slot.height_or_aspect : slot.width / std::max(slot.height_or_aspect, 0.1f);
  auto frame = El::column(arena).width(Length::fixed(slot.width)).height(Length::fixed(height)).with([&](El& e) {
    e.background = theme.surface;
    // An explicit radius of 0 gives square corners; only an absent one falls back to the theme.
    e.radius = slot.radius.value_or(theme.control_radius);
  });
  // Wraps a child in a column that fills the frame's height and centres it both ways. The spinner
  // and the icons need it because they have fixed sizes, while a ready bitmap fills the frame.
  auto centred = [&](El child) {
    auto c = El::column(arena).height(Length::fill(1)).with([](El& e) {
      e.main_align = ui::element::align_center;
      e.cross_align = ui::element::align_center;
    });
    c.append_child(std::move(child));
    return c;
  };
  // Exactly one branch runs and adds one child. The frame's size was settled before, so the layout
  // around it does not shift when an image goes from loading to ready or failed.
  if (auto* ready = std::get_if<PosterSpec::Ready>(&slot.image)) {
    frame.append_child(El::image(ready->bitmap, &arena).width(Length::fill(1)).height(Length::fill(1)));
  } else if (std::holds_alternative<PosterSpec::Loading>(slot.image)) {
    frame.append_child(centred(El::custom_paint(spinner_paint(theme.surface, theme.accent), &arena)
                                   .width(Length::fixed(3))
                                   .height(Length::fixed(1.5f))));
  } else if (std::holds_alternative<PosterSpec::Failed>(slot.image)) {
    auto icon = El::svg_icon(arena, "M12 2A10 10 0 1012 22 10 10 0 0012 2zM15 9l-6 6M9 9l6 6", 1.6f);
    icon.text_color = theme.muted_text;
    frame.append_child(centred(std::move(icon).width(Length::fixed(4)).height(Length::fixed(2))));
  } else {
    // Reached for None, the default of PosterSpec: a slot with no image to wait for shows a still
    // icon and no spinner.
    auto icon = El::svg_icon(arena,
                             "M4.18 3h15.64A2.18 2.18 0 0122 5.18v13.64A2.18 2.18 0 0119.82 21H4.18A2.18 2.18 0 012 "
                             "18.82V5.18A2.18 2.18 0 014.18 3zM7 3v18M17 3v18M2 12h20M2 7h5M2 17h5M17 17h5M17 7h5",
                             1.6f);
    icon.text_color = theme.muted_text;
    frame.append_child(centred(std::move(icon).width(Length::fixed(4)).height(Length::fixed(2.5f))));
  }
  return frame;
}

El status_line(FrameArena& arena, const Theme& theme, std::string_view text) {
  auto col = El::column(arena).with([](El& e) {
    e.gap = 1;
    e.main_align = ui::element::align_center;
    e.cross_align = ui::element::align_center;
  });
  col.append_child(El::custom_paint(spinner_paint(theme.surface, theme.accent), &arena)
                       .width(Length::fixed(4))
                       .height(Length::fixed(2)));
  col.append_child(text_of(arena, text, theme.accent));
  return col;
}

El status_line_owned(FrameArena& arena, const Theme& theme, const std::string& text) {
  return status_line(arena, theme, text);
}

El skeleton_rows(FrameArena& arena, const Theme& theme, base::Instant now, const std::vector<float>& fractions) {
  // The shimmer's wave turns 2.4 radians a second.
  constexpr double speed = 2.4;
  // One turn at this speed lasts 2π / 2.4, about 2.62 seconds. Taking the time within that period
  // and multiplying by the speed gives an angle within one turn, so the float keeps its precision
  // and the sine runs on smoothly where the period restarts.
  const float phase = now.phase(2 * std::numbers::pi / speed) * static_cast<float>(speed);
  auto col = El::column(arena).with([](El& e) {
    e.padding = {1, 0, 1, 0};
    e.gap = 1;
  });
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    // Each row lags 0.55 radians, about 0.23 seconds, behind the one above, which makes the pulse
    // travel down the list.
    const float level = std::sin(phase - 0.55f * static_cast<float>(i));
    // The negative half of the wave is flattened to 0, so a bar rests at opacity 0.35 for half of
    // each turn and rises to 0.65 at the peak.
    const float alpha = std::min(std::max(level, 0.0f) * 0.3f + 0.35f, 1.0f);
    auto row = El::row(arena).height(Length::fixed(1));
    // A fraction is scaled to a width out of 60 and kept at 4 or more: 0.7 gives 42, while 0.01
    // would give 0.6 and is raised to 4.
    row.append_child(El::empty(&arena)
                         .width(Length::fixed(std::max(fractions[i] * 60, 4.0f)))
                         .height(Length::fixed(1))
                         .opacity(alpha)
                         .with([&](El& e) {
                           e.background = theme.surface;
                           e.radius = theme.control_radius;
                         }));
    row.append_child(spacer(arena));
    col.append_child(std::move(row));
  }
  return col;
}

El status_row(FrameArena& arena, const Theme& theme, std::string_view label, std::uint8_t kind) {
  // Kinds above 3 all end in the accent colour, so an unknown number still gives a visible row.
  const gfx::scene::Color color = kind == 0   ? theme.success
                                  : kind == 1 ? theme.amber
                                  : kind == 2 ? theme.error
                                  : kind == 3 ? theme.muted_text
                                              : theme.accent;
  auto row = El::row(arena).with([](El& e) { e.gap = 0.5f; });
  row.append_child(El::custom_paint(status_dot_paint(color), &arena).width(Length::fixed(0.6f)).height(Length::fixed(1)));
  row.append_child(text_of(arena, label, color));
  return row;
}

// ---- header pieces ----

std::vector<app::Page> nav_pages(bool admin) {
  std::vector<app::Page> pages;
  // Keeps the order of page_tabs and drops administrators-only pages for other users. page.tab is
  // read without a check, so each entry of page_tabs must have one.
  for (const app::Page page : app::page_tabs)
    if (admin || !page.tab->administrators_only) pages.push_back(page);
  return pages;
}

// Item i belongs to page i of nav_pages for the same admin value, so an index found in one list
// can be used as the selected index in the other.
std::vector<TabItem> nav_items(bool compact, bool admin) {
  std::vector<TabItem> out;
  for (const app::Page page : nav_pages(admin))
    out.push_back(TabItem{app::shell(app::ShellMsg::Navigate{page}), page.tab->label, page.tab->icon, compact});
  return out;
}

// Takes the height as given; pill_tabs applies touch_min beforehand. With layer set the tab only
// reserves space, without id or click handler.
El tab_item(FrameArena& arena, const Theme& theme, std::string_view key, const TabItem& item, bool selected,
            float height, bool layer) {
  const auto color = selected ? theme.accent : theme.muted_text;
  const float t = std::min(std::max(height - 1, 0.0f), std::max((height - 1) / 2 + 0.1f, 0.0f));
  auto row = El::row(arena).height(Length::fixed(height)).with([&](El& e) {
    e.padding = {t, 1, std::max(height - 1 - t, 0.0f), 1};
    e.radius = theme.control_radius;
  });
  // Leaving out the id on the layer copy keeps it from appearing twice in one strip. The label is
  // part of the id, so labels within a strip must differ.
  if (!layer) row = std::move(row).id(key, "tab", item.label).on_click(item.message);
  if (item.icon) {
    auto icon = El::svg_icon(arena, *item.icon, 1.6f).width(Length::fixed(2)).height(Length::fixed(1));
    icon.text_color = color;
    if (!item.compact) icon.padding = {0, 0.8f, 0, 0};
    row.append_child(std::move(icon));
  }
  // A compact item without an icon still shows its label, as it would otherwise be empty.
  if (!(item.compact && item.icon)) row.append_child(fixed_text(arena, item.label, color, selected));
  return row;
}

// Builds the tabs twice. A row of fully transparent copies lies underneath, where the selected
// copy sits inside a coloured column and so gives the pill its exact place and width; the visible,
// clickable tabs lie on top. If selected is past the end, there is no pill and no highlighted tab.
El pill_tabs(FrameArena& arena, const Theme& theme, std::string_view key, const std::vector<TabItem>& items,
             std::size_t selected, float height) {
  const float h = touch_min(height);
  auto layer = El::row(arena).height(Length::fixed(h));
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Must get the same item, selected flag and height as the visible tab: the selected label is
    // bold, so a mismatch could make the widths differ and the pill drift from its tab.
    auto item = tab_item(arena, theme, key, items[i], i == selected, h, true).opacity(0);
    if (i == selected) {
      // The id does not contain the index, so the pill keeps its identity when another tab is
      // selected.
      auto pill = El::column(arena).id(key, "pill").with([&](El& e) {
        e.background = theme.surface;
        e.radius = theme.control_radius;
        e.appear_duration = 0.15f;
      });
      pill.append_child(std::move(item));
      layer.append_child(std::move(pill));
    } else {
      layer.append_child(std::move(item));
    }
  }
  auto tabs = El::row(arena).height(Length::fixed(h));
  for (std::size_t i = 0; i < items.size(); ++i)
    tabs.append_child(tab_item(arena, theme, key, items[i], i == selected, h, false));
  // The tabs sit over the pill on a stack layer of their own; marked as not
  // blocking, so that the page under the header keeps its input.
  tabs.non_blocking = true;
  auto stack = El::stack(arena).height(Length::fixed(h));
  stack.append_child(std::move(layer));
  stack.append_child(std::move(tabs));
  auto out = El::row(arena).height(Length::fixed(h));
  out.append_child(std::move(stack));
  return out;
}

El header_bar(FrameArena& arena, El content, const Theme& theme, float height) {
  // Rounds up to a whole height with at least 0.5 of room under the content: 1.5 becomes 2, and 2
  // becomes 3. The dividing line takes 0.15 of that room and the spacer the rest.
  auto col = El::column(arena).height(Length::fixed(std::ceil(height + 0.5f)));
  col.append_child(std::move(content));
  col.append_child(El::row(arena).height(Length::fixed(0.15f)).with([&](El& e) { e.background = theme.surface; }));
  col.append_child(spacer(arena));
  return col;
}

El labeled_section(FrameArena& arena, std::string_view title, std::optional<El> extra, El body) {
  auto col = El::column(arena).with([](El& e) { e.gap = 1; });
  auto head = El::row(arena).height(Length::fixed(1)).with([](El& e) { e.gap = 2; });
  head.append_child(fixed_text(arena, title, std::nullopt, true));
  // Added before the spacer, so the extra element stands right beside the title, not at the right
  // edge as in section_heading_with.
  if (extra) head.append_child(std::move(*extra));
  head.append_child(spacer(arena));
  col.append_child(std::move(head));
  col.append_child(std::move(body));
  return col;
}

// An element with its own font keeps it, but its descendants are still offered the font passed in,
// not that of their parent.
void inherit_font(El& element, ui::element::FontId font) {
  if (!element.font) element.font = font;
  // A scroll element holds its child in the payload, so the recursion has to enter it here; the
  // content pointer may be null.
  if (auto* s = std::get_if<ui::element::ScrollData<app::Msg>>(&element.payload)) {
    if (s->content) inherit_font(*s->content, font);
    return;
  }
  if (auto* children = element.children_list())
    for (auto& c : *children) inherit_font(c, font);
}

// ---- text-change callbacks ----

namespace {
template <class Family, class Variant>
ui::element::TextChangeCallback<app::Msg> text_to() {
  return on_text<Variant>();
}
}  // namespace

ui::element::TextChangeCallback<app::Msg> on_new_user_name() { return text_to<app::AdminMsg, app::admin_msg::NewUserName>(); }
ui::element::TextChangeCallback<app::Msg> on_new_user_password() {
  return text_to<app::AdminMsg, app::admin_msg::NewPassword>();
}
ui::element::TextChangeCallback<app::Msg> on_upload_path() { return text_to<app::AdminMsg, app::admin_msg::UploadPath>(); }
ui::element::TextChangeCallback<app::Msg> on_ingest_filename() {
  return text_to<app::AdminMsg, app::admin_msg::IngestFilename>();
}
ui::element::TextChangeCallback<app::Msg> on_sync_year() { return text_to<app::AdminMsg, app::admin_msg::SyncYear>(); }
ui::element::TextChangeCallback<app::Msg> on_sync_languages() {
  return text_to<app::AdminMsg, app::admin_msg::SyncLanguages>();
}
ui::element::TextChangeCallback<app::Msg> on_import_link() { return text_to<app::AdminMsg, app::admin_msg::ImportLink>(); }
ui::element::TextChangeCallback<app::Msg> on_identify_query() {
  return text_to<app::IdentifyMsg, app::identify_msg::Query>();
}

// The callback depends on make, so it is built on each call and not kept in a static as on_text
// does. make is called when text arrives and must not be null.
ui::element::TextChangeCallback<app::Msg> on_admin_field(app::AdminMsg (*make)(std::string)) {
  return ui::element::share([make](std::string text) { return app::Msg(make(std::move(text))); });
}
ui::element::TextChangeCallback<app::Msg> on_identify_field(app::IdentifyMsg (*make)(std::string)) {
  return ui::element::share([make](std::string text) { return app::Msg(make(std::move(text))); });
}
ui::element::TextChangeCallback<app::Msg> on_lyric_line(std::uint64_t line) {
  // line is captured by value because the callback runs after this function has returned. It tells
  // the editor which line the new text replaces.
  return ui::element::share([line](std::string text) {
    return app::Msg(app::PlaybackMsg(app::playback_msg::EditLine{line, std::move(text)}));
  });
}

}  // namespace views
