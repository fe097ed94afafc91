#pragma once
// The discover page: the user's taste and up to five rows of picks, and the
// title page of a pick outside the library. Its state, the handling of its
// messages and of the server's replies (a pick opens on the page of its kind
// through the context), and its view.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "api/records/discover.hpp"
#include "app/loadable.hpp"
#include "app/pages/discover/msg.hpp"
#include "ui/element/fwd.hpp"
#include "ui/runtime/theme.hpp"

namespace api {
class ImageCache;
}  // namespace api

namespace views {
struct RowCard;
}  // namespace views

namespace app {

struct Msg;
struct ViewFacts;

struct DiscoverPage {
  Loadable<api::ForYouResponse> for_you;
  Loadable<api::DiscoverEntry> discover_title;  // the title page of a pick outside the library
  // Per row (new movies, new shows, new music, rewatch, unwatched): a scroll request, the selected card.
  std::array<std::optional<Index>, 5> discover_scroll{};
  std::array<Index, 5> discover_selection{};
  std::uint8_t discover_focus = 0;  // among the rows shown

  // The kinds of the rows that have picks, in order.
  [[nodiscard]] std::vector<std::uint8_t> visible_rows() const;
  // The number of picks in the row of that kind.
  [[nodiscard]] std::size_t row_length(std::uint8_t kind) const;
};

}  // namespace app

namespace views {
ui::Element<app::Msg> discover_page(ui::FrameArena& arena, const app::DiscoverPage& page, const app::ViewFacts& facts,
                                    const ui::runtime::Theme& theme);
// The page of a discover pick outside the library, laid over the window;
// none while no such title is open.
std::optional<ui::Element<app::Msg>> title_page(ui::FrameArena& arena, const app::DiscoverPage& page,
                                                const app::ViewFacts& facts, const ui::runtime::Theme& theme);
// The card of a discover pick: the poster, the title on one line and the
// reason wrapped on two, `card_width` wide.
ui::Element<app::Msg> discover_card(ui::FrameArena& arena, const api::ImageCache& images,
                                    const ui::runtime::Theme& theme, const RowCard& card, float poster_height,
                                    float card_width, bool selected);
}  // namespace views
