#pragma once
// The library pages that still read the whole App and the builders they
// share: the cards of views/cards.hpp taken from the App.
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

}  // namespace views
