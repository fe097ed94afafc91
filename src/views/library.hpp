#pragma once
// The library pages that still read the whole App and the builders they
// share: carousel rows, and the cards of views/cards.hpp taken from the App.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "views/cards.hpp"
#include "views/shared.hpp"

namespace views {

// The shared builders for the views that still take the whole App.
inline CardSize card_size(const app::App& app, float available) { return card_size(app.tv_mode, available); }
inline El card(FrameArena& arena, const app::App& app, const Theme& theme, std::optional<std::string_view> key,
               std::string_view title, std::string_view subtitle, float poster_height, float card_width,
               bool selected, std::optional<app::Msg> click) {
  return card(arena, app.images, theme, key, title, subtitle, poster_height, card_width, selected, std::move(click));
}
inline El poster_image(FrameArena& arena, const app::App& app, const Theme& theme,
                       std::optional<std::string_view> key, float height) {
  return poster_image(arena, app.images, theme, key, height);
}
inline std::optional<El> cast_section(FrameArena& arena, const app::App& app, const Theme& theme,
                                      const app::Loadable<std::vector<api::CreditEntry>>& credits, float width) {
  return cast_section(arena, app.images, app.image_base(), theme, credits, width);
}

// One card of a carousel row.
struct RowCard {
  std::string title;
  std::string subtitle;
  std::optional<std::string> poster;
  std::optional<float> progress;  // watched fraction, drawn under the card
  app::Msg action;
};
// The card of a discover pick: the poster, the title on one line and the
// reason wrapped on two, `card_width` wide.
El discover_card(FrameArena& arena, const app::App& app, const Theme& theme, const RowCard& card, float poster_height,
                 float card_width, bool selected);

// A titled row of cards that pages with its buttons (a wrapped grid when
// narrow): the home rows and the discover rows.
struct CarouselRow {
  std::string_view key;  // the id key's first part
  std::uint64_t key_index = 0;
  std::string_view title;
  std::vector<RowCard> cards;
  std::size_t focus = 0;
  bool focused_row = false;
  std::optional<std::size_t> scroll_to;
  app::Msg (*select)(std::uint8_t row, std::size_t index) = nullptr;
  app::Msg (*blur)(std::uint8_t row) = nullptr;
  std::uint8_t row = 0;
  // Builds each card; the media card of the home rows when not given.
  El (*make_card)(FrameArena&, const app::App&, const Theme&, const RowCard&, float poster_height, float card_width,
                  bool selected) = nullptr;
};
El carousel(FrameArena& arena, const app::App& app, const Theme& theme, float width, CarouselRow row);

El home_page(FrameArena& arena, const app::App& app, const Theme& theme, float width);
El shows_page(FrameArena& arena, const app::App& app, const Theme& theme, float width);
El music_page(FrameArena& arena, const app::App& app, const Theme& theme, float width);

}  // namespace views
