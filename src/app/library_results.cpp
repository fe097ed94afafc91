// What a title matched again or a movie moved under a show changes in the
// library's lists and open pages.
#include <algorithm>

#include "app/app.hpp"

namespace app {

void App::apply_match(const api::MovieEntry& m) {
  replace_by_id(movies_page.movies, m);
  // An open page has its own copy of the record, which the list's replacement does not reach. Its
  // credits go back to loading until the new ones come.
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
    // A new match can bring other episodes, so they are loaded again along with the credits.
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
  // The artist page holds its own list of albums, which needs the same replacement.
  if (music.artist_page) replace_by_id(music.artist_page->albums, d.album);
  if (music.album_page && music.album_page->album_id == d.album.id) music.album_page->detail.set(d);
}

void App::drop_reassigned_movie(RecordId movie_id) {
  MoviesPage& movies = movies_page;
  if (movies.movie_detail && movies.movie_detail->movie.id == movie_id) movies.movie_detail.reset();
  if (auto* list = movies.movies.value()) {
    std::erase_if(*list, [&](const api::MovieEntry& m) { return m.id == movie_id; });
    // The selection is an index, so it is held inside the shortened list: with three movies and
    // the last selected, index 2 becomes 1. The empty case comes first because size minus one
    // would wrap around.
    movies.selected_movie = list->empty() ? 0 : std::min<Index>(movies.selected_movie, list->size() - 1);
  } else {
    movies.selected_movie = 0;
  }
  shows_page.shows = {};
}

}  // namespace app
