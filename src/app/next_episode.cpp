// The next-episode action: the episode after the playing one, from the list
// kept when the playing episode started, from where it was left.
#include "app/app.hpp"
#include "app/library.hpp"

namespace app {

void App::play_next_episode() {
  const api::EpisodeEntry* next = player::next_episode(*this);
  if (!next) return;
  const api::EpisodeEntry episode = *next;
  play_episode(episode, saved_position(*this, "episode", episode.id), show_episodes->episodes);
}

}  // namespace app
