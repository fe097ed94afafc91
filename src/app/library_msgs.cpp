// Messages of the library pages and what they share: where a title was
// left, an episode played with its show's episodes to come, and a title
// opened on its page by its id.
#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/library.hpp"
#include "base/overload.hpp"
#include "state/library.hpp"
#include "state/selection.hpp"
#include "views/format.hpp"

namespace app {

namespace {

using base::Overload;

// The first continue-watching item of that media type and id.
const api::ContinueWatchingItem* continue_item(const App& app, std::string_view type, RecordId id) {
  const auto* list = app.continue_watching.value();
  if (!list) return nullptr;
  for (const auto& item : *list)
    if (item.media_type == type && item.media_id == id) return &item;
  return nullptr;
}

}  // namespace

std::int64_t saved_position(const App& app, std::string_view type, RecordId id) {
  const auto* item = continue_item(app, type, id);
  return item ? item->position_ms : 0;
}

// ---- play requests ----

PlayRequest episode_play_request(const api::EpisodeEntry& episode, std::int64_t start_ms) {
  PlayRequest r;
  r.kind = PlayKind::episode;
  r.media_id = static_cast<std::uint64_t>(episode.id);
  r.show_id = static_cast<std::uint64_t>(episode.show_id);
  r.title = fmt::format("{} S{:02}E{:02}", episode.title, episode.season, episode.episode);
  r.media_path = fmt::format("shows/{}/{}", episode.folder_path, episode.video_file);
  r.subtitles_path = views::subtitle_path(fmt::format("shows/{}", episode.folder_path), episode.subtitles);
  r.subtitle_delay_ms = episode.subtitle_delay_ms;
  r.resume_ms = start_ms;
  return r;
}

void App::play_episode(const api::EpisodeEntry& episode, std::int64_t start_ms,
                       std::vector<api::EpisodeEntry> list) {
  show_episodes = ShowEpisodes{episode.show_id, std::move(list)};
  open_player(episode_play_request(episode, start_ms));
}

void App::play_episode_at(Index index) {
  if (!shows_page.show_page) return;
  const auto* episodes = shows_page.show_page->episodes.value();
  const auto [first, count] = state::library::season_episodes(episodes, shows_page.show_page->season);
  if (index >= count) return;
  const api::EpisodeEntry episode = (*episodes)[first + index];
  play_episode(episode, saved_position(*this, "episode", episode.id), *episodes);
}

// ---- shows ----

void App::open_show(Index index) {
  const auto* list = shows_page.shows.value();
  if (!list || index >= list->size()) return;
  ShowPage p;
  p.show = (*list)[index];
  p.show_id = p.show.id;
  p.episodes.set_loading();
  p.credits.set_loading();
  shows_page.show_page = std::move(p);
  if (session) {
    session->spawn_episodes_fetch(shows_page.show_page->show_id);
    session->spawn_credits_fetch("tv", shows_page.show_page->show_id);
  }
}

void App::update_shows(ShowsMsg msg) {
  std::visit(Overload{
                 [&](shows_msg::Move& m) {
                   shows_page.selected_show = state::clamp_offset(shows_page.selected_show, m.delta, loaded_size(shows_page.shows));
                 },
                 [&](shows_msg::Open& m) {
                   shows_page.selected_show = m.index;
                   open_show(m.index);
                 },
                 [&](shows_msg::OpenSelected&) { open_show(shows_page.selected_show); },
                 [&](shows_msg::SelectSeason& m) {
                   if (shows_page.show_page) {
                     const std::size_t seasons = state::library::season_numbers(shows_page.show_page->episodes.value()).size();
                     shows_page.show_page->season = seasons == 0 ? 0 : std::min<Index>(m.index, seasons - 1);
                     shows_page.show_page->episode = 0;
                   }
                   queue_episode_thumbnails();
                 },
                 [&](shows_msg::Continue&) {
                   if (!shows_page.show_page || !continue_watching.value()) return;
                   for (const auto& item : *continue_watching.value()) {
                     if (item.media_type != "episode" || item.show_id != shows_page.show_page->show_id) continue;
                     if (const auto* eps = shows_page.show_page->episodes.value()) {
                       for (const auto& ep : *eps)
                         if (ep.id == item.media_id) {
                           const api::EpisodeEntry episode = ep;
                           play_episode(episode, item.position_ms, *eps);
                           return;
                         }
                     }
                     shows_page.pending_episode = PendingEpisode{shows_page.show_page->show_id, item.media_id, item.position_ms};
                     return;
                   }
                 },
                 [&](shows_msg::MoveEpisode& m) {
                   if (!shows_page.show_page) return;
                   const auto count =
                       state::library::season_episodes(shows_page.show_page->episodes.value(), shows_page.show_page->season).second;
                   shows_page.show_page->episode = state::clamp_offset(shows_page.show_page->episode, m.delta, count);
                   queue_episode_thumbnails();
                 },
                 [&](shows_msg::PlayEpisode& m) { play_episode_at(m.index); },
                 [&](shows_msg::PlaySelectedEpisode&) {
                   if (shows_page.show_page) play_episode_at(shows_page.show_page->episode);
                 },
                 [&](shows_msg::RefreshEpisodes&) {
                   if (!shows_page.show_page || !session) return;
                   session->spawn_refresh_episodes(shows_page.show_page->show_id);
                   push_toast(ToastKind::Info, "refreshing episode metadata…");
                 },
                 [&](shows_msg::Scrolled& m) { shows_page.shows_viewport = m.viewport; },
             },
             msg.v);
}

// The movie, show or album with this library id, when its page's list holds it.
void App::open_library_item(Page target, RecordId id) {
  if (target == page::movies) {
    if (auto i = index_of(movies_page.movies, id)) MoviesSlot::update(movies_msg::Open{*i}, PageContext(*this));
  } else if (target == page::shows) {
    if (auto i = index_of(shows_page.shows, id)) update(Msg(ShowsMsg(shows_msg::Open{*i})));
  } else if (target == page::music) {
    // Opened by id, whatever music list is shown at the moment.
    if (auto i = index_of(music_page.albums, id)) {
      music_page.selected_album = *i;
      music_page.artist_page.reset();
      open_album_by_id(id, PageContext(*this));
    }
  }
}

}  // namespace app
