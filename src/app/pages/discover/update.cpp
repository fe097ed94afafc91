// The discover page's rows and messages, a pick opening on the page of its
// kind, and the replies: the recommendations and a pick's title.
#include <algorithm>
#include <string>

#include "api/client/requests.hpp"
#include "app/images.hpp"
#include "app/pages/discover/slot.hpp"
#include "app/session.hpp"
#include "base/overload.hpp"
#include "state/library.hpp"
#include "state/selection.hpp"
#include "views/element.hpp"

namespace app {

// Turns messages and server replies into the page's state. A row is named in two ways: the focus
// is a position among the rows shown, while selections, scroll requests and the messages' row
// fields use the row's kind, 0 to 4; visible_rows links the two. Opening the page asks for the
// picks, and the reply fills the rows and pulls the focus back into range. A chosen pick goes
// through open_pick, either to a library page or to a title fetch whose reply fills the layer.
std::vector<std::uint8_t> DiscoverPage::visible_rows() const {
  static constexpr std::uint8_t all_kinds[] = {0, 1, 2, 3, 4};
  return state::discover::visible_row_kinds(for_you.value(), all_kinds);
}

// Gives 0 before the picks have arrived and for an unknown kind, which open_pick relies on to
// refuse both.
std::size_t DiscoverPage::row_length(std::uint8_t kind) const {
  const auto* fy = for_you.value();
  if (!fy) return 0;
  switch (kind) {
    case 0: return fy->new_movies.size();
    case 1: return fy->new_shows.size();
    case 2: return fy->new_music.size();
    case 3: return fy->rewatch.size();
    case 4: return fy->unwatched.size();
    default: return 0;
  }
}

// Walks the shown rows in order and adds the posters around each row's selection, so a row without
// picks asks for nothing.
void DiscoverSlot::image_keys(const Library&, std::vector<std::string>& keys) const {
  const DiscoverPage& d = discover_page;
  const auto* fy = d.for_you.value();
  if (!fy) return;
  auto pick_poster = [](const auto& p) { return p.poster; };
  for (const std::uint8_t kind : d.visible_rows()) {
    const std::size_t sel = d.discover_selection[kind];
    switch (kind) {
      case 0: window_keys(keys, fy->new_movies, sel, row_image_radius, pick_poster); break;
      case 1: window_keys(keys, fy->new_shows, sel, row_image_radius, pick_poster); break;
      case 2: window_keys(keys, fy->new_music, sel, row_image_radius, pick_poster); break;
      case 3: window_keys(keys, fy->rewatch, sel, row_image_radius, pick_poster); break;
      default: window_keys(keys, fy->unwatched, sel, row_image_radius, pick_poster); break;
    }
  }
}

void DiscoverSlot::update(DiscoverMsg msg, const PageContext& ctx) {
  DiscoverPage& d = discover_page;
  base::route(msg.v, base::Overload{
                 [&](discover_msg::Move& m) {
                   // The row step comes first, and the item step then applies to the row it lands
                   // on. With kinds 0 and 3 shown and the focus at 0, a step of one row gives
                   // focus 1, and it is kind 3 whose selection moves. The scroll request is set
                   // even when the item step is 0, so a newly focused row is brought to its
                   // selected card.
                   const auto rows = d.visible_rows();
                   if (rows.empty()) return;
                   if (m.rows != 0)
                     d.discover_focus =
                         static_cast<std::uint8_t>(state::clamp_offset(d.discover_focus, m.rows, rows.size()));
                   // The minimum keeps the lookup inside the list if the focus lies past its end:
                   // a focus of 4 with two rows reads the second.
                   const std::uint8_t kind = rows[std::min<std::size_t>(d.discover_focus, rows.size() - 1)];
                   const Index sel = state::clamp_offset(d.discover_selection[kind], m.items, d.row_length(kind));
                   d.discover_selection[kind] = sel;
                   d.discover_scroll[kind] = sel;
                 },
                 [&](discover_msg::Select& m) {
                   // The selection and scroll arrays have five entries, so a higher kind would
                   // index past them.
                   if (m.row > 4) return;
                   const auto rows = d.visible_rows();
                   // Turns the kind into a position: with kinds 0, 2 and 4 shown, kind 4 gives
                   // focus 2. A kind that is not shown leaves the focus where it was.
                   if (auto it = std::find(rows.begin(), rows.end(), m.row); it != rows.end())
                     d.discover_focus = static_cast<std::uint8_t>(it - rows.begin());
                   const std::size_t n = d.row_length(m.row);
                   // An empty row is handled apart because n - 1 would wrap around to a huge
                   // number. Otherwise index 9 in a row of three becomes 2.
                   const Index sel = n == 0 ? 0 : std::min<Index>(m.index, n - 1);
                   d.discover_selection[m.row] = sel;
                   d.discover_scroll[m.row] = sel;
                 },
                 [&](discover_msg::Blur& m) {
                   // Drops the scroll request alone; the selection stays for the next move or
                   // activation.
                   if (m.row <= 4) d.discover_scroll[m.row].reset();
                 },
                 [&](discover_msg::Activate&) {
                   const auto rows = d.visible_rows();
                   if (rows.empty()) return;
                   const std::uint8_t kind = rows[std::min<std::size_t>(d.discover_focus, rows.size() - 1)];
                   open_pick(kind, d.discover_selection[kind], ctx);
                 },
                 [&](discover_msg::Open& m) { open_pick(m.row, m.index, ctx); },
                 [&](discover_msg::CloseTitle&) { d.discover_title = {}; },
             });
}

void DiscoverSlot::open_pick(std::uint8_t kind, Index index, const PageContext& ctx) {
  const auto* fy = discover_page.for_you.value();
  // An unknown kind has length 0, so it fails here for any index, and the default branch of the
  // switch below is reached by kind 4 alone.
  if (!fy || index >= discover_page.row_length(kind)) return;
  std::string pick_kind;
  std::optional<RecordId> local_id;
  std::optional<std::uint32_t> tmdb_id;
  auto take = [&](const api::ForYouPick& p) {
    pick_kind = p.kind;
    local_id = p.local_id;
    tmdb_id = p.tmdb_id;
  };
  switch (kind) {
    case 0: take(fy->new_movies[index]); break;
    case 1: take(fy->new_shows[index]); break;
    case 2: take(fy->new_music[index]); break;
    case 3:
      // No tmdb_id is taken for a rewatch pick, so one without a local id ends at the toast
      // further down.
      pick_kind = fy->rewatch[index].kind;
      local_id = fy->rewatch[index].local_id;
      break;
    default: take(fy->unwatched[index]); break;
  }
  // A local id settles the matter: the pick never goes on to the title page, and a kind other than
  // these three opens nothing.
  if (local_id) {
    if (pick_kind == "movie") {
      ctx.emit(effect::OpenTitle{page::movies, *local_id,
                                 effect::Toast{ToastKind::Info, "movie list still loading, try again"}});
    } else if (pick_kind == "show") {
      ctx.emit(effect::OpenTitle{page::shows, *local_id,
                                 effect::Toast{ToastKind::Info, "show list still loading, try again"}});
    } else if (pick_kind == "album") {
      ctx.emit(effect::OpenTitle{page::music, *local_id, {}});
    }
    return;
  }
  // An album outside the library has no type here, so it gets the toast, as does a movie or show
  // without a tmdb_id.
  const char* type = pick_kind == "movie" ? "movie" : pick_kind == "show" ? "tv" : nullptr;
  if (type == nullptr || !tmdb_id) {
    ctx.toast(ToastKind::Info, "not in your library yet");
    return;
  }
  // Must be set for the reply to count: the handler drops a title that arrives when none is
  // loading.
  discover_page.discover_title.set_loading();
  if (const auto* session = ctx.session()) session->spawn_discover_title_fetch(type, *tmdb_id);
}

// The picks are fetched at each opening, but loading is marked just the first time, so earlier
// picks stay on screen until the new reply replaces them.
void DiscoverSlot::opened(const PageContext& ctx) {
  if (discover_page.for_you.not_requested()) discover_page.for_you.set_loading();
  if (const auto* session = ctx.session()) session->spawn_for_you_fetch();
}

void DiscoverSlot::handle(AppEvent::ForYou& e, const PageContext& ctx) {
  if (ctx.expired(e.outcome)) return;
  discover_page.for_you.set(std::move(e.outcome));
  const auto rows = discover_page.visible_rows();
  // A reply may bring fewer rows than before: focus 3 with two rows left becomes 1. With no rows
  // the subtraction would wrap, hence the separate 0.
  discover_page.discover_focus = rows.empty() ? 0 : std::min<std::uint8_t>(discover_page.discover_focus, static_cast<std::uint8_t>(rows.size() - 1));
  // Comes after the reply is stored, because image_keys reads the posters from it.
  ctx.emit(effect::WantShownImages{});
}

void DiscoverSlot::handle(AppEvent::DiscoverTitle& e, const PageContext& ctx) {
  if (ctx.expired(e.outcome)) return;
  // A detail the user closed meanwhile stays closed.
  if (!discover_page.discover_title.loading()) return;
  // The poster path is read before the outcome is moved into the page below.
  if (e.outcome && e.outcome->poster_path)
    ctx.want_image(api::tmdb_image_url(ctx.image_base(), api::PosterWidth::w342, *e.outcome->poster_path));
  discover_page.discover_title.set(std::move(e.outcome));
}

ui::Element<Msg> DiscoverSlot::view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                    const ViewFacts& facts) const {
  return views::discover_page(arena, discover_page, facts, theme);
}

// Reads the same discover_title that CloseTitle resets, so closing needs no other step to remove
// the layer.
std::optional<ui::Element<Msg>> DiscoverSlot::layer(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                                    const ViewFacts& facts) const {
  return views::title_page(arena, discover_page, facts, theme);
}

}  // namespace app
