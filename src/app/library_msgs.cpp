// Messages of the library pages and what they share: where a title was
// left, an episode played with its show's episodes to come, and a title
// opened on its page by its id.
#include <utility>

#include "app/app.hpp"
#include "app/library.hpp"

namespace app {

namespace {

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

void App::play_episode(const api::EpisodeEntry& episode, std::int64_t start_ms,
                       std::vector<api::EpisodeEntry> list) {
  show_episodes = ShowEpisodes{episode.show_id, std::move(list)};
  open_player(episode_play_request(episode, start_ms));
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
