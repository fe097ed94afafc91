#pragma once
// Element builders the pages share: headings, rows, buttons, form fields,
// dialog titles, the pill tab strip and header bar, loading lines, poster
// frames and the small status widgets of the administration pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/text.hpp"
#include "app/loadable.hpp"
#include "app/msg.hpp"
#include "base/instant.hpp"
#include "gfx/bitmap.hpp"
#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"
#include "views/element.hpp"
#include "views/format.hpp"

namespace views {

using El = ui::Element<app::Msg>;
using ui::FrameArena;
using ui::Length;
using Theme = ui::runtime::Theme;

// The argument raised to at least 1.5 under touch density.
float touch_min(float x);
bool is_touch();

El section_heading(FrameArena& arena, const Theme& theme, std::string_view title);
El section_heading_with(FrameArena& arena, const Theme& theme, std::string_view title, std::vector<El> trailing);
El titled_section(FrameArena& arena, const Theme& theme, std::string_view caption, El content);
El list_row(FrameArena& arena, const Theme& theme, std::string_view primary, std::string_view secondary);
// The id is built from the key parts; without an action the button neither has an id nor reacts.
template <class... Key>
El icon_button(FrameArena& arena, const Theme& theme, std::string_view path, std::optional<app::Msg> action,
               float height, const Key&... key);
El text_button(FrameArena& arena, const Theme& theme, std::string_view key, std::string_view label,
               std::optional<app::Msg> action);
El form_field(FrameArena& arena, const Theme& theme, std::string_view caption, El input, float height);
El modal_header(FrameArena& arena, const Theme& theme, std::string_view key, std::string_view title, app::Msg close);
El muted_text(FrameArena& arena, const Theme& theme, std::string_view text);
// One line of text, fixed 1 high, in the given colour or the text's own.
El line(FrameArena& arena, std::string_view text, std::optional<gfx::scene::Color> color = std::nullopt,
        bool bold = false);

El retry_row(FrameArena& arena, const Theme& theme, std::string_view key, std::string_view error);
El progress_bar(FrameArena& arena, const Theme& theme, float fraction);
std::optional<std::string> transfer_rate_text(std::optional<double> rate, std::uint64_t sent, std::uint64_t total);

// Line feeds as spaces; the first n − 1 characters and "…" when there are more than n.
using api::ellipsize;

// ---- poster frame, loading line, skeleton rows ----

struct PosterSpec {
  std::optional<float> radius;
  struct Ready {
    gfx::bitmap::Bitmap bitmap;
  };
  struct Loading {};
  struct Failed {};
  struct None {};
  std::variant<Ready, Loading, Failed, None> image = None{};
  bool fixed_height = false;
  float width = 0;
  float height_or_aspect = 1;
};
El poster_placeholder(const PosterSpec& slot, FrameArena& arena, const Theme& theme);
El status_line(FrameArena& arena, const Theme& theme, std::string_view text);
El status_line_owned(FrameArena& arena, const Theme& theme, const std::string& text);
El skeleton_rows(FrameArena& arena, const Theme& theme, base::Instant now, const std::vector<float>& fractions);
// A coloured dot and a label: kind 0 success, 1 amber, 2 error, 3 muted, 4 accent.
El status_row(FrameArena& arena, const Theme& theme, std::string_view label, std::uint8_t kind);

// ---- header pieces ----

struct TabItem {
  app::Msg message;
  std::string_view label;
  std::optional<std::string_view> icon = std::nullopt;
  bool compact = false;
};
// The pages of the header's tabs for this user, in the order of the App's
// tabs (app::page_tabs), and their items.
std::vector<app::Page> nav_pages(bool admin);
std::vector<TabItem> nav_items(bool compact, bool admin);
El pill_tabs(FrameArena& arena, const Theme& theme, std::string_view key, const std::vector<TabItem>& items,
             std::size_t selected, float height);
El tab_item(FrameArena& arena, const Theme& theme, std::string_view key, const TabItem& item, bool selected,
            float height, bool layer);
El header_bar(FrameArena& arena, El content, const Theme& theme, float height);
El labeled_section(FrameArena& arena, std::string_view title, std::optional<El> extra, El body);
// Gives the font to every element of the tree that has none of its own.
void inherit_font(El& element, ui::element::FontId font);

// ---- text-change callbacks ----
// A text field's callback that makes the message `Text{typed}`, built once and
// shared by every frame.
template <class Text>
ui::element::TextChangeCallback<app::Msg> on_text() {
  static const auto cb = ui::element::share([](std::string text) { return app::Msg(Text{std::move(text)}); });
  return cb;
}
ui::element::TextChangeCallback<app::Msg> on_new_user_name();
ui::element::TextChangeCallback<app::Msg> on_new_user_password();
ui::element::TextChangeCallback<app::Msg> on_upload_path();
ui::element::TextChangeCallback<app::Msg> on_ingest_filename();
ui::element::TextChangeCallback<app::Msg> on_sync_year();
ui::element::TextChangeCallback<app::Msg> on_sync_languages();
ui::element::TextChangeCallback<app::Msg> on_import_link();
ui::element::TextChangeCallback<app::Msg> on_identify_query();
// A labelled field of the import section or the identify dialog: the page's
// function of the text, tagged with its family.
ui::element::TextChangeCallback<app::Msg> on_admin_field(app::AdminMsg (*make)(std::string));
ui::element::TextChangeCallback<app::Msg> on_identify_field(app::IdentifyMsg (*make)(std::string));
// One line of the lyrics editor.
ui::element::TextChangeCallback<app::Msg> on_lyric_line(std::uint64_t line);

// ---- template definitions ----

El icon_button_impl(FrameArena& arena, const Theme& theme, std::string_view path, std::optional<app::Msg> action,
                    float height, std::optional<std::uint64_t> id);

template <class... Key>
El icon_button(FrameArena& arena, const Theme& theme, std::string_view path, std::optional<app::Msg> action,
               float height, const Key&... key) {
  std::optional<std::uint64_t> id;
  if (action) id = ui::element::key_id(key...);
  return icon_button_impl(arena, theme, path, std::move(action), height, id);
}

}  // namespace views
