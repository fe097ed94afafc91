// What a title matched again or a movie moved under a show changes in the
// library's lists and open pages.
#include <algorithm>

#include <fmt/format.h>

#include "app/app.hpp"
#include "state/library.hpp"

namespace app {

// ---- the shows page's results, each applied while the show is still open ----

void App::handle_library_event(AppEvent::Episodes& e) {
  if (shows_page.pending_episode && shows_page.pending_episode->show_id == e.show_id) {
    const PendingEpisode pending = *shows_page.pending_episode;
    shows_page.pending_episode.reset();
    if (e.outcome) {
      const auto& list = *e.outcome;
      auto it = std::find_if(list.begin(), list.end(), [&](const auto& ep) { return ep.id == pending.episode_id; });
      if (it != list.end()) {
        const api::EpisodeEntry episode = *it;
        play_episode(episode, pending.position_ms, list);
      } else {
        push_toast(ToastKind::Error, "episode not found");
      }
    }
  }
  if (shows_page.show_page && shows_page.show_page->show_id == e.show_id) {
    shows_page.show_page->episodes.set(std::move(e.outcome));
    const auto* list = shows_page.show_page->episodes.value();
    const auto* resume = continue_watching.value();
    if (list && resume) {
      auto item = std::find_if(resume->begin(), resume->end(), [&](const auto& i) {
        return i.media_type == "episode" && i.show_id == e.show_id;
      });
      if (item != resume->end()) {
        auto ep = std::find_if(list->begin(), list->end(), [&](const auto& x) { return x.id == item->media_id; });
        if (ep != list->end()) {
          // The run that holds the episode, and its place within that run.
          const std::size_t at = static_cast<std::size_t>(ep - list->begin());
          const std::size_t runs = state::library::season_numbers(list).size();
          for (std::size_t r = 0; r < runs; ++r) {
            const auto [first, count] = state::library::season_episodes(list, r);
            if (at >= first && at < first + count) {
              shows_page.show_page->season = r;
              shows_page.show_page->episode = at - first;
              break;
            }
          }
        }
      }
    }
    queue_episode_thumbnails();
  }
}

void App::handle_show_credits(AppEvent::Credits& e) {
  if (e.outcome)
    for (auto& key : state::library::credit_image_urls(*e.outcome, image_base())) want_image(std::move(key));
  if (shows_page.show_page && shows_page.show_page->show_id == e.media_id) shows_page.show_page->credits.set(std::move(e.outcome));
}

void App::apply_match(const api::MovieEntry& m) {
  replace_by_id(movies_page.movies, m);
  if (auto& detail = movies_page.movie_detail; detail && detail->movie.id == m.id) {
    detail->movie = m;
    detail->credits.set_loading();
  }
  if (session) session->spawn_credits_fetch("movie", m.id);
}

void App::apply_match(const api::ShowEntry& s) {
  replace_by_id(shows_page.shows, s);
  if (shows_page.show_page && shows_page.show_page->show_id == s.id) {
    shows_page.show_page->show = s;
    shows_page.show_page->credits.set_loading();
    shows_page.show_page->episodes.set_loading();
  }
  if (session) {
    session->spawn_credits_fetch("tv", s.id);
    session->spawn_refresh_episodes(s.id);
  }
}

void App::apply_match(const api::AlbumDetail& d) {
  MusicPage& music = music_page;
  replace_by_id(music.albums, d.album);
  if (music.artist_page) replace_by_id(music.artist_page->albums, d.album);
  if (music.album_page && music.album_page->album_id == d.album.id) music.album_page->detail.set(d);
}

void App::drop_reassigned_movie(RecordId movie_id) {
  MoviesPage& movies = movies_page;
  if (movies.movie_detail && movies.movie_detail->movie.id == movie_id) movies.movie_detail.reset();
  if (auto* list = movies.movies.value()) {
    std::erase_if(*list, [&](const api::MovieEntry& m) { return m.id == movie_id; });
    movies.selected_movie = list->empty() ? 0 : std::min<Index>(movies.selected_movie, list->size() - 1);
  } else {
    movies.selected_movie = 0;
  }
  shows_page.shows = {};
}

void App::handle_library_event(AppEvent::EpisodesRefreshed& e) {
  const bool page_open = shows_page.show_page && shows_page.show_page->show_id == e.show_id;
  if (!e.outcome) {
    push_toast(ToastKind::Error, "episode refresh failed: " + e.outcome.error().text());
    // The fix that asked for the refresh left the list loading: load it as it is.
    if (page_open && shows_page.show_page->episodes.loading() && session) session->spawn_episodes_fetch(e.show_id);
    return;
  }
  const auto& r = *e.outcome;
  if (r.failed.empty())
    push_toast(ToastKind::Success, fmt::format("episode metadata refreshed ({} updated)", r.updated));
  else
    push_toast(ToastKind::Success, fmt::format("episode metadata refreshed: {} updated, {} failed (e.g. {})",
                                               r.updated, r.failed.size(), r.failed.front()));
  if (page_open) {
    if (const auto* list = shows_page.show_page->episodes.value())
      for (const auto& ep : *list) images.remove(api::episode_thumb_path(ep));
    shows_page.show_page->episodes.set_loading();
    if (session) session->spawn_episodes_fetch(e.show_id);
  }
}

}  // namespace app
