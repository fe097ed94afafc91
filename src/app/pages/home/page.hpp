#pragma once
// The home page: "Continue watching", "Movies" and "Shows" as rows of cards
// that page with the keyboard or their buttons. Its state, the handling of
// its messages, and its view.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "api/records/library.hpp"
#include "api/records/lyrics.hpp"
#include "app/loadable.hpp"
#include "app/pages/home/msg.hpp"
#include "ui/element/fwd.hpp"
#include "ui/runtime/theme.hpp"

namespace api {
class ImageCache;
}  // namespace api

namespace app {

struct Msg;

// A card a home message opens: its row (0 continue watching, 1 movies,
// 2 shows) and its place in the row.
struct HomeCard {
  std::uint8_t row = 0;
  Index index = 0;
};

struct HomePage {
  // Per row (continue watching, movies, shows): a scroll request, the selected card.
  std::array<std::optional<Index>, 3> home_scroll_requests{};
  std::array<Index, 3> home_selection{};
  std::uint8_t home_row = 0;

  // Applies a message to rows of these lengths; the card to open when the
  // message opens one.
  std::optional<HomeCard> update(HomeMsg msg, const std::array<std::size_t, 3>& row_lengths);
};

// The lists the rows show: what the user is part way through, and the first
// twelve movies and shows.
struct HomeLists {
  const Loadable<std::vector<api::ContinueWatchingItem>>& continue_watching;
  const Loadable<std::vector<api::MovieEntry>>& movies;
  const Loadable<std::vector<api::ShowEntry>>& shows;

  // The number of cards of each row.
  [[nodiscard]] std::array<std::size_t, 3> row_lengths() const;
};

}  // namespace app

namespace views {
ui::Element<app::Msg> home_page(ui::FrameArena& arena, const app::HomePage& page, const app::HomeLists& lists,
                                const api::ImageCache& images, bool tv_mode, const ui::runtime::Theme& theme,
                                float width);
}  // namespace views
