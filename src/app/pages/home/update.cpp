// The home page's messages, and the opening of a card: a movie or show on its
// page, a continue-watching item in the player where it was left.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "app/library/lists.hpp"
#include "app/pages/home/slot.hpp"
#include "base/overload.hpp"
#include "state/selection.hpp"
#include "views/element.hpp"

namespace app {

// Applies home messages in two stages: HomePage::update changes only the page's own selection
// state and returns the card to open, if any, and HomeSlot::open_card turns that card into effects
// or a toast. The page keeps no copy of the lists; it is handed row lengths counted afresh from
// the library for each message. Movies and shows count at most 12 cards, the same limit the view
// draws, while continue watching counts in full. Card indices are not checked until open_card,
// which looks them up in the lists themselves.
std::array<std::size_t, 3> HomeLists::row_lengths() const {
  return {loaded_size(continue_watching), std::min<std::size_t>(loaded_size(movies), 12),
          std::min<std::size_t>(loaded_size(shows), 12)};
}

std::optional<HomeCard> HomePage::update(HomeMsg msg, const std::array<std::size_t, 3>& row_lengths) {
  return base::route(msg.v, base::Overload{
                                [&](home_msg::Move& m) -> std::optional<HomeCard> {
                                  // The row changes before the items move, so the item step
                                  // applies to the new row. From row 0 with 30 movies loaded,
                                  // Move{1, 20} goes to row 1 and stops at card 11.
                                  if (m.rows != 0)
                                    home_row = static_cast<std::uint8_t>(state::clamp_offset(home_row, m.rows, 3));
                                  // Runs for an item step of 0 as well, which brings a selection
                                  // left over from a longer list back within the row's present
                                  // length.
                                  const Index sel =
                                      state::clamp_offset(home_selection[home_row], m.items, row_lengths[home_row]);
                                  home_selection[home_row] = sel;
                                  home_scroll_requests[home_row] = sel;
                                  return std::nullopt;
                                },
                                [&](home_msg::Select& m) -> std::optional<HomeCard> {
                                  // The row indexes three-element arrays, so a larger one is
                                  // dropped before any state changes.
                                  if (m.row > 2) return std::nullopt;
                                  home_row = m.row;
                                  const std::size_t n = row_lengths[m.row];
                                  // An empty row selects 0; without that case n - 1 would wrap
                                  // around and let any index through.
                                  const Index sel = n == 0 ? 0 : std::min<Index>(m.index, n - 1);
                                  home_selection[m.row] = sel;
                                  home_scroll_requests[m.row] = sel;
                                  return std::nullopt;
                                },
                                [&](home_msg::Blur& m) -> std::optional<HomeCard> {
                                  // Drops only the scroll request; the selection stays, so the
                                  // keyboard goes on from the same card.
                                  if (m.row <= 2) home_scroll_requests[m.row].reset();
                                  return std::nullopt;
                                },
                                [&](home_msg::Activate&) -> std::optional<HomeCard> {
                                  // The selected row may have no cards. open_card copes: it
                                  // ignores a missing continue-watching item, and for movies or
                                  // shows opens the page alone.
                                  return HomeCard{home_row, home_selection[home_row]};
                                },
                                [&](home_msg::OpenContinue& m) -> std::optional<HomeCard> {
                                  return HomeCard{0, m.index};
                                },
                                [&](home_msg::OpenMovie& m) -> std::optional<HomeCard> {
                                  return HomeCard{1, m.index};
                                },
                                [&](home_msg::OpenShow& m) -> std::optional<HomeCard> {
                                  return HomeCard{2, m.index};
                                },
                            });
}

namespace {

// The result holds references into the library, so it must not outlive it; callers use it within
// one expression.
HomeLists lists(const Library& library) { return {library.continue_watching, library.movies, library.shows}; }

// The id of the record at `index` of a loaded list.
template <class T>
std::optional<RecordId> id_at(const Loadable<std::vector<T>>& list, Index index) {
  const auto* v = list.value();
  if (!v || index >= v->size()) return std::nullopt;
  return (*v)[index].id;
}

}  // namespace

void HomeSlot::update(HomeMsg msg, const PageContext& ctx) {
  if (auto card = home_page.update(std::move(msg), lists(ctx.library()).row_lengths())) open_card(*card, ctx);
}

void HomeSlot::open_card(HomeCard card, const PageContext& ctx) {
  if (card.row == 0) {
    const auto* list = ctx.library().continue_watching.value();
    if (!list || card.index >= list->size()) return;
    const api::ContinueWatchingItem item = (*list)[card.index];
    if (item.media_type == "movie") {
      // The toast goes along for the case where the movie list has not arrived, when the film
      // cannot be resumed yet.
      ctx.emit(
          effect::Resume{page::movies, item, effect::Toast{ToastKind::Info, "movie list still loading, try again"}});
    } else if (item.media_type == "episode") {
      // An episode plays once its show's episodes arrive, so an item without a show id emits
      // nothing.
      if (item.show_id) ctx.emit(effect::Resume{page::shows, item, {}});
    } else {
      ctx.toast(ToastKind::Info, fmt::format("cannot resume media type {} here", item.media_type));
    }
    return;
  }
  // A card of the movies or shows row opens on that page; without its list
  // (never asked for, or on its way) the page opens alone.
  const Page list = card.row == 1 ? page::movies : page::shows;
  // The index is turned into a record id here, so the effect names the title itself and not a
  // place in a list that may change.
  const auto id =
      card.row == 1 ? id_at(ctx.library().movies, card.index) : id_at(ctx.library().shows, card.index);
  if (id) ctx.emit(effect::OpenTitle{list, *id, effect::Navigate{list}});
  else ctx.emit(effect::Navigate{list});
}

ui::Element<Msg> HomeSlot::view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                const ViewFacts& facts) const {
  // The start-up trace marks the first view of the page with its three lists
  // in; the window's trace of the presents that follow tells when it showed.
  static bool traced = std::getenv("GFX_DEBUG_STARTUP") == nullptr;
  // A list that failed counts as settled too, so an error does not hold back the trace.
  const auto settled = [](const auto& list) { return !list.loading() && !list.not_requested(); };
  const Library& library = facts.library;
  // traced starts out true when the environment variable is unset, so the line is printed only on
  // request, and then once per process.
  if (!traced && settled(library.continue_watching) && settled(library.movies) && settled(library.shows)) {
    traced = true;
    std::fputs("gfx-startup: home lists in view\n", stderr);
  }
  return views::home_page(arena, home_page, lists(library), facts.images,
                          facts.tv_mode, theme, facts.width);
}

}  // namespace app
