// The shows page's messages, the play request of an episode, a show's
// episodes (and an episode waiting for them) and a refresh of its episodes as
// the server sends them, and what the open show does when it changed on the
// server.
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "api/client/requests.hpp"
#include "app/images.hpp"
#include "app/items.hpp"
#include "app/library/lists.hpp"
#include "app/play_request.hpp"
#include "app/pages/shows/slot.hpp"
#include "app/session.hpp"
#include "base/overload.hpp"
#include "state/library.hpp"
#include "state/selection.hpp"
#include "views/element.hpp"
#include "views/format.hpp"

namespace app {

// Gives the image keys for a window around the selected episode, or none until the episodes have
// loaded. Both the queueing after a change and image_keys use it.
std::vector<std::string> season_thumbs(const ShowPage& page) {
  std::vector<std::string> out;
  const auto* episodes = page.episodes.value();
  if (!episodes) return out;
  const auto [first, count] = state::library::season_episodes(episodes, page.season);
  const auto [start, end] = image_window(count, page.episode, grid_image_radius);
  // The window counts within the season, so the season's start is added for the lookup. A season
  // starting at 4 with a window from 1 up to 3 gives list entries 5 and 6.
  for (std::size_t i = start; i < end; ++i) out.push_back(api::episode_thumb_path((*episodes)[first + i]));
  return out;
}

void ShowsSlot::update(ShowsMsg msg, const PageContext& ctx) {
  ShowsPage& p = shows_page;
  auto& show = p.show_page;
  base::route(msg.v, base::Overload{
                         [&](shows_msg::Move& m) {
                           p.selected_show = state::clamp_offset(p.selected_show, m.delta, loaded_size(ctx.library().shows));
                         },
                         [&](shows_msg::Open& m) {
                           // The grid's selection follows the opened show, so it is still on that
                           // show once the page is closed.
                           p.selected_show = m.index;
                           open_show(m.index, ctx);
                         },
                         [&](shows_msg::OpenSelected&) { open_show(p.selected_show, ctx); },
                         [&](shows_msg::SelectSeason& m) {
                           if (show) {
                             const std::size_t seasons = state::library::season_numbers(show->episodes.value()).size();
                             // There is one tab per run of episodes, so seasons 1, 1, 2, 2, 1 give
                             // three tabs and index 9 becomes 2. The zero test keeps seasons - 1
                             // from wrapping round when there are none.
                             show->season = seasons == 0 ? 0 : std::min<Index>(m.index, seasons - 1);
                             // The episode index counts within a season, so the old one means
                             // nothing in the new season.
                             show->episode = 0;
                           }
                           queue_episode_thumbnails(ctx);
                         },
                         [&](shows_msg::Continue&) {
                           const auto* resume = ctx.library().continue_watching.value();
                           if (!show || !resume) return;
                           // The first continue entry that belongs to the open show decides; later
                           // ones for the same show are not looked at.
                           for (const auto& item : *resume) {
                             if (item.media_type != "episode" || item.show_id != show->show_id) continue;
                             if (const auto* eps = show->episodes.value()) {
                               for (const auto& ep : *eps)
                                 if (ep.id == item.media_id) {
                                   // With the episodes at hand it plays at once, from the position
                                   // in the continue entry, and nothing is left waiting.
                                   const api::EpisodeEntry episode = ep;
                                   ctx.emit(effect::PlayEpisode{episode, item.position_ms, *eps});
                                   return;
                                 }
                             }
                             // Picked up by the handler of AppEvent::Episodes when the list for
                             // this show arrives.
                             p.pending_episode = PendingEpisode{show->show_id, item.media_id, item.position_ms};
                             // A list that failed is asked again, or the episode would wait for ever.
                             if (show->episodes.error()) {
                               show->episodes.set_loading();
                               if (const auto* session = ctx.session()) session->spawn_episodes_fetch(show->show_id);
                             }
                             return;
                           }
                         },
                         [&](shows_msg::MoveEpisode& m) {
                           if (!show) return;
                           const auto count = state::library::season_episodes(show->episodes.value(), show->season).second;
                           // The result stays within the selected season: from episode 0 of a
                           // season of two, a step of 5 lands on 1.
                           show->episode = state::clamp_offset(show->episode, m.delta, count);
                           queue_episode_thumbnails(ctx);
                         },
                         [&](shows_msg::PlayEpisode& m) { play_episode_at(m.index, ctx); },
                         [&](shows_msg::PlaySelectedEpisode&) {
                           if (show) play_episode_at(show->episode, ctx);
                         },
                         [&](shows_msg::RefreshEpisodes&) {
                           const auto* session = ctx.session();
                           if (!show || !session) return;
                           // This starts the refresh; its result comes back as EpisodesRefreshed,
                           // which then asks for the new list.
                           session->spawn_refresh_episodes(show->show_id);
                           ctx.toast(ToastKind::Info, "refreshing episode metadata…");
                         },
                         [&](shows_msg::Scrolled& m) { p.shows_viewport = m.viewport; },
                     });
}

// Replaces the whole ShowPage, so season and episode start at 0 again, even when the same show is
// opened twice. An index past the list, or a list not loaded yet, leaves the page as it was.
void ShowsSlot::open_show(Index index, const PageContext& ctx) {
  const auto* list = ctx.library().shows.value();
  if (!list || index >= list->size()) return;
  // Another show opened: an episode waiting to play from the one before goes.
  if (shows_page.pending_episode && shows_page.pending_episode->show_id != (*list)[index].id)
    shows_page.pending_episode.reset();
  ShowPage p;
  p.show = (*list)[index];
  p.show_id = p.show.id;
  p.episodes.set_loading();
  shows_page.show_page = std::move(p);
  // The id is read from the stored page because p has been moved from. Without a session no fetch
  // starts and the episodes stay loading; session_started takes up such waits.
  if (const auto* session = ctx.session()) session->spawn_episodes_fetch(shows_page.show_page->show_id);
  ctx.emit(effect::LoadCast{std::string(show_cast_kind), shows_page.show_page->show_id});
}

// The index counts within the selected season. It is checked against the season's count before the
// list is dereferenced, so season_episodes has to report a count of 0 when there is no list.
void ShowsSlot::play_episode_at(Index index, const PageContext& ctx) {
  const auto& show = shows_page.show_page;
  if (!show) return;
  const auto* episodes = show->episodes.value();
  const auto [first, count] = state::library::season_episodes(episodes, show->season);
  if (index >= count) return;
  // For seasons 1, 1, 2, 2, 1 the second tab starts at 2, so index 1 there is list entry 3.
  const api::EpisodeEntry episode = (*episodes)[first + index];
  ctx.emit(effect::PlayEpisode{episode, ctx.library().saved_position("episode", episode.id), *episodes});
}

void ShowsSlot::queue_episode_thumbnails(const PageContext& ctx) {
  if (!shows_page.show_page) return;
  for (auto& k : season_thumbs(*shows_page.show_page)) ctx.want_image(std::move(k));
}

void ShowsSlot::open_item(RecordId id, const PageContext& ctx) {
  // Goes through the Open message, so the grid's selection moves along with the open page. An id
  // the list does not hold is ignored.
  if (auto i = index_of(ctx.library().shows, id)) update(shows_msg::Open{*i}, ctx);
}

bool ShowsSlot::open_title(RecordId id, const PageContext& ctx) {
  // Asked for before the lookup, so when this returns false the list has already been requested.
  if (ctx.session()) ctx.emit(effect::LoadList{LibraryList::shows, ListAsk::first});
  const auto index = index_of(ctx.library().shows, id);
  if (!index) return false;
  ctx.emit(effect::Show{tab});
  update(shows_msg::Open{*index}, ctx);
  return true;
}

// Returns true in both cases; an entry without a show id is taken as dealt with, though nothing
// starts. Otherwise the episode is noted before the fetch, so the reply finds it waiting, and it
// replaces one noted earlier.
bool ShowsSlot::resume(const api::ContinueWatchingItem& item, const PageContext& ctx) {
  if (!item.show_id) return true;
  shows_page.pending_episode = PendingEpisode{*item.show_id, item.media_id, item.position_ms};
  if (const auto* session = ctx.session()) session->spawn_episodes_fetch(*item.show_id);
  return true;
}

std::optional<ShownTitle> ShowsSlot::shown_title() const {
  if (const auto& open = shows_page.show_page) return ShownTitle{open->show_id, open->show.title};
  return std::nullopt;
}

void ShowsSlot::title_changed(const TitleChange& change, const PageContext& ctx) {
  const auto* show = std::get_if<api::ShowEntry>(&change);
  if (!show) return;
  if (auto& open = shows_page.show_page; open && open->show_id == show->id) {
    open->show = *show;
    // Marked loading although no list is fetched here: the refresh below comes first, and its
    // handler fetches the episodes for whoever still waits.
    open->episodes.set_loading();
  }
  if (const auto* session = ctx.session()) session->spawn_refresh_episodes(show->id);
}

void ShowsSlot::image_keys(const Library& library, std::vector<std::string>& keys) const {
  if (const auto* list = library.shows.value())
    window_keys(keys, *list, shows_page.selected_show, grid_image_radius,
                [](const api::ShowEntry& s) { return api::show_poster_path(s); });
  if (shows_page.show_page)
    for (auto& k : season_thumbs(*shows_page.show_page)) keys.push_back(std::move(k));
}

// Serves two waiters in turn: the episode to play, then the open page. The episode comes first
// because its show need not be the open one, as when it was started from the home page.
void ShowsSlot::handle(AppEvent::Episodes& e, const PageContext& ctx) {
  auto& pending = shows_page.pending_episode;
  if (pending && pending->show_id == e.show_id) {
    // Cleared whatever the outcome, so a failed list does not leave an episode that starts by
    // itself later.
    const PendingEpisode waiting = *std::exchange(pending, std::nullopt);
    if (e.outcome) {
      const auto& list = *e.outcome;
      auto it = std::find_if(list.begin(), list.end(), [&](const auto& ep) { return ep.id == waiting.episode_id; });
      // Needs the list while it is still in the event; further down the outcome is moved into the
      // page.
      if (it != list.end()) ctx.emit(effect::PlayEpisode{*it, waiting.position_ms, list});
      else ctx.toast(ToastKind::Error, "episode not found");
    }
  }
  auto& show = shows_page.show_page;
  // A reply for a show that is no longer open changes nothing on the page.
  if (!show || show->show_id != e.show_id) return;
  show->episodes.set(std::move(e.outcome));
  const auto* list = show->episodes.value();
  const auto* resume = ctx.library().continue_watching.value();
  if (list && resume) {
    // Moves the selection to the episode the user is part way through. When no entry matches, or
    // its episode is not in the list, season and episode stay as they are.
    auto item = std::find_if(resume->begin(), resume->end(),
                             [&](const auto& i) { return i.media_type == "episode" && i.show_id == e.show_id; });
    if (item != resume->end()) {
      auto ep = std::find_if(list->begin(), list->end(), [&](const auto& x) { return x.id == item->media_id; });
      if (ep != list->end()) {
        // The run that holds the episode, and its place within that run.
        const std::size_t at = static_cast<std::size_t>(ep - list->begin());
        const std::size_t runs = state::library::season_numbers(list).size();
        // Goes by runs because a season number can come up more than once. With seasons 1, 1, 2,
        // 2, 1 the last episode is at 4; the third run starts there with a count of 1, which gives
        // season 2 and episode 0.
        for (std::size_t r = 0; r < runs; ++r) {
          const auto [first, count] = state::library::season_episodes(list, r);
          if (at >= first && at < first + count) {
            show->season = r;
            show->episode = at - first;
            break;
          }
        }
      }
    }
  }
  // Comes last, so the thumbnails asked for are those around the selection just made.
  queue_episode_thumbnails(ctx);
}

// Tells the user how the refresh went, then has the episode list loaded again where someone waits
// for it. A refresh in which some episodes failed still counts as a success and names the first of
// them.
void ShowsSlot::handle(AppEvent::EpisodesRefreshed& e, const PageContext& ctx) {
  if (ctx.expired(e.outcome)) return;
  auto& show = shows_page.show_page;
  const bool page_open = show && show->show_id == e.show_id;
  const auto* session = ctx.session();
  if (!e.outcome) {
    ctx.toast(ToastKind::Error, "episode refresh failed: " + e.outcome.error().text());
    // The fix that asked for the refresh left the list loading: load it as it is.
    if (session && waits_for_episodes(e.show_id)) session->spawn_episodes_fetch(e.show_id);
    return;
  }
  const auto& r = *e.outcome;
  if (r.failed.empty())
    ctx.toast(ToastKind::Success, fmt::format("episode metadata refreshed ({} updated)", r.updated));
  else
    ctx.toast(ToastKind::Success, fmt::format("episode metadata refreshed: {} updated, {} failed (e.g. {})", r.updated,
                                              r.failed.size(), r.failed.front()));
  if (page_open) {
    // The thumbnail paths come from the old list, so they are dropped from the images before that
    // list is marked loading.
    if (const auto* list = show->episodes.value())
      for (const auto& ep : *list) ctx.forget_image(api::episode_thumb_path(ep));
    // Also makes waits_for_episodes true for the open page, which is what lets the fetch at the
    // end start.
    show->episodes.set_loading();
  }
  // The episodes on their way were made before the refresh: they are
  // dropped, and whoever waits for them hears it.
  ctx.supersede(Ask::episodes, episodes_item(e.show_id));
  // Follows the supersede, so that the new request is not among those dropped.
  if (session && waits_for_episodes(e.show_id)) session->spawn_episodes_fetch(e.show_id);
}

// The open page counts while its list is loading, not once it is loaded or has failed. A waiting
// episode counts for as long as it is noted, whichever show is open.
bool ShowsSlot::waits_for_episodes(RecordId show_id) const {
  const auto& show = shows_page.show_page;
  const auto& pending = shows_page.pending_episode;
  return (show && show->show_id == show_id && show->episodes.loading()) || (pending && pending->show_id == show_id);
}

// The item is not parsed: it is compared with the item built from each candidate's id. The open
// show and the waiting episode's show may differ, so both are tried.
std::optional<RecordId> ShowsSlot::waiting_show(std::string_view item) const {
  const auto& show = shows_page.show_page;
  const auto& pending = shows_page.pending_episode;
  if (show && item == episodes_item(show->show_id) && waits_for_episodes(show->show_id)) return show->show_id;
  if (pending && item == episodes_item(pending->show_id)) return pending->show_id;
  return std::nullopt;
}

void ShowsSlot::request_ended(const Request& request, const PageContext& ctx) {
  if (request.kind() != Ask::episodes) return;
  const auto* session = ctx.session();
  const auto show_id = waiting_show(request.item());
  // The item is the same for a fetch and a refresh of one show, so it can be used for this
  // question unchanged.
  if (!session || !show_id || ctx.on_its_way(Ask::refresh_episodes, request.item())) return;
  session->spawn_episodes_fetch(*show_id);
}

// Hands over at most two shows. With show 7 open and an episode of 7 waiting there is one
// handover; if the episode belongs to show 8 there are two.
void ShowsSlot::session_started(const PageContext& ctx) {
  std::optional<RecordId> handed;
  if (auto& show = shows_page.show_page; show && waits_for_a_sign_in(show->episodes)) {
    // Has to come before the handover: waiting_show recognises the open page by its loading state,
    // and request_ended would otherwise find nobody waiting there.
    show->episodes.set_loading();
    // Notes the id in handed while passing it on. If the open page was skipped, handed stays empty
    // and differs from every id, so the waiting episode is still handed over.
    ctx.left_waiting(Ask::episodes, episodes_item(*(handed = show->show_id)));
  }
  if (const auto& pending = shows_page.pending_episode; pending && handed != pending->show_id)
    ctx.left_waiting(Ask::episodes, episodes_item(pending->show_id));
}

ui::Element<Msg> ShowsSlot::view(ui::FrameArena& arena, const ui::runtime::Theme& theme,
                                 const ViewFacts& facts) const {
  return views::shows_page(arena, shows_page, facts, theme);
}

}  // namespace app
