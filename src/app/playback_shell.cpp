// What the shell hands Playback: the play requests, the media keys and
// commands, and its frame step, each with a context of its own whose effects
// (its toasts) apply once Playback has returned.
#include "app/compose.hpp"
#include "app/playback/media_controls.hpp"
#include "media/audio/player.hpp"

namespace app {

void App::open_player(PlayRequest request) {
  // The music pauses while a video plays.
  if (auto* p = std::get_if<MusicAudio::Playing>(&music_page.audio.v); p && p->player) p->player->pause();
  compose::run(*this, [&](const PageContext& ctx) { playback.open_player(std::move(request), ctx); });
  ++change_counter;
}

void App::play_episode(const api::EpisodeEntry& episode, std::int64_t start_ms, std::vector<api::EpisodeEntry> list) {
  if (auto* p = std::get_if<MusicAudio::Playing>(&music_page.audio.v); p && p->player) p->player->pause();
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
  if (compose::run(*this, [&](const PageContext& ctx) { return playback.media_command(*command, ctx); })) return;
  compose::media_command(*this, *command);
}

bool App::playback_tick() {
  const bool changed = compose::run(*this, [&](const PageContext& ctx) { return playback.player_tick(ctx); });
  return changed;
}

}  // namespace app
