#pragma once
// The discover page: the user's taste and up to five rows of picks, and the
// title page of a pick outside the library. Its state, the handling of its
// messages and of the server's replies (in update.cpp, with the App, as a
// pick opens on the page of its kind), and its view.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "api/records/discover.hpp"
#include "app/loadable.hpp"
#include "app/pages/discover/msg.hpp"
#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"

namespace app {

class App;
struct Msg;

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
ui::Element<app::Msg> discover_page(ui::FrameArena& arena, const app::App& app, const ui::runtime::Theme& theme,
                                    float width);
// The page of a discover pick outside the library, laid over the screen of
// the given size; none while no such title is open.
std::optional<ui::Element<app::Msg>> title_page(ui::FrameArena& arena, const app::App& app,
                                                const ui::runtime::Theme& theme, float window_width,
                                                float window_height);
}  // namespace views
