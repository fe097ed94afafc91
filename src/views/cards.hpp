#pragma once
// Media cards, poster frames, the card grid, rows of cards and the cast grid
// as every page builds them, their pictures looked up in the image cache
// (never requested here): a page's view builds them from the cache and the tv
// mode alone.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/records/people.hpp"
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

// Rows [first, end) of a card grid to build: those a box of the viewport's
// height shows at its offset, one more on either side; without a viewport,
// eight either side of the selected row.
struct GridRows {
  std::size_t first = 0, end = 0;
  friend bool operator==(const GridRows&, const GridRows&) = default;
};
GridRows grid_rows_in_view(std::size_t rows, float pitch, const std::optional<app::GridViewport>& viewport,
                           std::size_t selected_row);
// Where the grid's scroll box will stand once it follows a selection that
// moved since the viewport was reported: the selected row (`card_height`
// tall, `pitch` apart, the content `rows` × pitch − gap tall) brought just
// into view. The viewport as it is when the selection did not move, so a
// grid scrolled away from its selection stays there.
std::optional<app::GridViewport> followed_viewport(std::optional<app::GridViewport> viewport, std::size_t rows,
                                                  float pitch, float card_height, float gap, std::size_t selected_row);

// A scrolling grid of `count` cards, `size.width` wide or more, with the
// selected card's row kept in view. Only the rows in view are built (by
// `make_card`); spacers stand for the others, so the scroll extent is that
// of the whole grid. The rows are those of the viewport the selection's move
// leads to; the scroll box reports its viewport through `scrolled` when
// another set of rows comes into view.
struct CardGrid {
  std::string_view id;
  std::size_t count = 0;
  std::size_t selected = 0;
  std::optional<app::GridViewport> viewport;
  app::Msg (*scrolled)(app::GridViewport) = nullptr;
};
El card_grid(FrameArena& arena, const CardSize& size, float width, const CardGrid& grid,
             const std::function<El(std::size_t)>& make_card);

// What the image cache holds for a key, as the poster frame draws it.
decltype(PosterSpec::image) poster_state(const api::ImageCache& images, std::optional<std::string_view> key);

El card(FrameArena& arena, const api::ImageCache& images, const Theme& theme, std::optional<std::string_view> key,
        std::string_view title, std::string_view subtitle, float poster_height, float card_width, bool selected,
        std::optional<app::Msg> click);
El poster_image(FrameArena& arena, const api::ImageCache& images, const Theme& theme,
                std::optional<std::string_view> key, float height);
// The actors of a credit list as a grid of portraits and names (the
// portraits under the image service at `image_base`); nothing while not
// loaded or without actors.
std::optional<El> cast_section(FrameArena& arena, const api::ImageCache& images, std::string_view image_base,
                               const Theme& theme, const app::Loadable<std::vector<api::CreditEntry>>& credits,
                               float width);
// A square-looking tile with the first character of a name.
El initial_tile(FrameArena& arena, const Theme& theme, std::string_view name, float w, float h);

// One card of a carousel row.
struct RowCard {
  std::string title;
  std::string subtitle;
  std::optional<std::string> poster;
  std::optional<float> progress;  // watched fraction, drawn under the card
  app::Msg action;
};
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
  El (*make_card)(FrameArena&, const api::ImageCache&, const Theme&, const RowCard&, float poster_height,
                  float card_width, bool selected) = nullptr;
};
El carousel(FrameArena& arena, const api::ImageCache& images, bool tv_mode, const Theme& theme, float width,
            CarouselRow row);

}  // namespace views
