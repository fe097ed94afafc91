#pragma once
// Media cards and poster frames as every page builds them, their pictures
// looked up in the image cache: a page's view builds them from the cache and
// the tv mode alone, without the App.
#include <optional>
#include <string_view>

#include "views/shared.hpp"

namespace api {
class ImageCache;
}  // namespace api

namespace views {

// Size class of cards: card width, poster height, gap; tv mode enlarges them.
struct CardSize {
  float width = 18, poster = 13, gap = 1.5f;
};
CardSize card_size(bool tv_mode, float available);

// What the image cache holds for a key, as the poster frame draws it.
decltype(PosterSpec::image) poster_state(const api::ImageCache& images, std::optional<std::string_view> key);

El card(FrameArena& arena, const api::ImageCache& images, const Theme& theme, std::optional<std::string_view> key,
        std::string_view title, std::string_view subtitle, float poster_height, float card_width, bool selected,
        std::optional<app::Msg> click);
El poster_image(FrameArena& arena, const api::ImageCache& images, const Theme& theme,
                std::optional<std::string_view> key, float height);

}  // namespace views
