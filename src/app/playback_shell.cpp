// What the shell hands Playback: the play requests, the media commands the
// desktop's controls post, and its frame step, each with a context of its
// own whose effects (its toasts) apply once Playback has returned.
#include "app/compose.hpp"

namespace app {

void App::open_player(PlayRequest request) {
  compose::run(*this, [&](const PageContext& ctx) { playback.open_player(std::move(request), ctx); });
  ++change_counter;
}

void App::play_episode(const api::EpisodeEntry& episode, std::int64_t start_ms, std::vector<api::EpisodeEntry> list) {
  compose::run(*this, [&](const PageContext& ctx) { playback.play_episode(episode, start_ms, std::move(list), ctx); });
  ++change_counter;
}

void App::close_player() {
  compose::run(*this, [&](const PageContext& ctx) { playback.close_player(ctx); });
  ++change_counter;
}

void App::handle_media_command(std::uint64_t a, std::uint32_t b) {
  const auto command = media_command_from_pair(a, b);
  if (!command) return;
  compose::run(*this, [&](const PageContext& ctx) { playback.media_command(*command, ctx); });
}

bool App::playback_tick() {
  return compose::run(*this, [&](const PageContext& ctx) { return playback.tick(ctx); });
}

}  // namespace app
