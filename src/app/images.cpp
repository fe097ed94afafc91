// Poster requests: one key at a time, the windows of the visible lists, and
// the thumbnails of the open show's season.
#include "app/images.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "app/app.hpp"
#include "state/library.hpp"

namespace app {

std::pair<std::size_t, std::size_t> image_window(std::size_t n, std::size_t selected, std::size_t radius) {
  const std::size_t start = selected < radius ? 0 : selected - radius;
  const std::size_t end =
      selected > std::numeric_limits<std::size_t>::max() - radius ? std::numeric_limits<std::size_t>::max()
                                                                   : selected + radius;
  return {std::min(n, start), std::min(n, end)};
}

std::optional<std::string> continue_poster(const api::ContinueWatchingItem& item) {
  if (!item.folder_name) return std::nullopt;
  if (item.media_type == "movie") return fmt::format("movies/{}/poster.avif", *item.folder_name);
  if (item.media_type == "episode") return fmt::format("shows/{}/poster.avif", *item.folder_name);
  return std::nullopt;
}

std::string App::image_base() const {
  if (!image_service_base.empty()) return image_service_base;
  return session ? session->base_url : std::string();
}

bool App::want_image(std::string key) {
  images.touch(key);
  // Signed out the key stays absent, so the first poster step after signing in asks for it.
  if (!session) return false;
  if (!images.mark_requested(key)) return false;
  // A full queue is passing: the key becomes absent again and a later step retries it.
  if (session->request_image(key)) return false;
  images.remove(key);
  return true;
}

namespace {

template <class T, class Key>
void window_keys(std::vector<std::string>& out, const std::vector<T>& list, std::size_t selected, std::size_t radius,
                 Key key) {
  const auto [start, end] = image_window(list.size(), selected, radius);
  for (std::size_t i = start; i < end; ++i)
    if (std::optional<std::string> k = key(list[i])) out.push_back(std::move(*k));
}

}  // namespace

bool App::discover_images() {
  std::vector<std::string> keys;
  auto some = [](std::string s) { return std::optional<std::string>(std::move(s)); };
  if (const auto* list = movies_page.movies.value())
    window_keys(keys, *list, movies_page.selected_movie, grid_image_radius,
                [&](const api::MovieEntry& m) { return some(api::movie_poster_path(m)); });
  if (const auto* list = shows_page.shows.value())
    window_keys(keys, *list, shows_page.selected_show, grid_image_radius,
                [&](const api::ShowEntry& s) { return some(api::show_poster_path(s)); });
  if (shows_page.show_page)
    for (auto& k : season_thumbs(*shows_page.show_page)) keys.push_back(std::move(k));
  auto cover = [](const api::AlbumEntry& a) { return a.cover; };
  const MusicPage& music = music_page;
  if (const auto* list = music.albums.value()) window_keys(keys, *list, music.selected_album, grid_image_radius, cover);
  if (music.artist_page)
    if (const auto* list = music.artist_page->albums.value())
      window_keys(keys, *list, music.selected_artist_album, grid_image_radius, cover);
  if (const auto* list = continue_watching.value())
    for (const auto& item : *list)
      if (auto k = continue_poster(item)) keys.push_back(std::move(*k));
  if (const auto* fy = discover_page.for_you.value()) {
    static constexpr std::uint8_t all_kinds[] = {0, 1, 2, 3, 4};
    auto pick_poster = [](const auto& p) { return p.poster; };
    for (const std::uint8_t kind : state::discover::visible_row_kinds(fy, all_kinds)) {
      const std::size_t sel = discover_page.discover_selection[kind];
      switch (kind) {
        case 0: window_keys(keys, fy->new_movies, sel, row_image_radius, pick_poster); break;
        case 1: window_keys(keys, fy->new_shows, sel, row_image_radius, pick_poster); break;
        case 2: window_keys(keys, fy->new_music, sel, row_image_radius, pick_poster); break;
        case 3: window_keys(keys, fy->rewatch, sel, row_image_radius, pick_poster); break;
        default: window_keys(keys, fy->unwatched, sel, row_image_radius, pick_poster); break;
      }
    }
  }
  bool left = false;
  for (auto& k : keys) left = want_image(std::move(k)) || left;
  return left;
}

}  // namespace app
