// The desktop's media controls as the App follows them: their commands go to
// the open video player, else to the pages that play on their own (the
// music), and each tick tells them what plays.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/app.hpp"
#include "app/media_controls.hpp"
#include "app/compose.hpp"
#include "app/pages/player/video_player.hpp"
#include "base/overload.hpp"

namespace app {

using base::Overload;

void App::handle_media_command(std::uint64_t a, std::uint32_t b) {
  const auto command = media_command_from_pair(a, b);
  if (!command) return;
  namespace mc = media_command;
  // An open video takes every command, even `Previous`, which does nothing there; the return below
  // keeps it from reaching the music.
  if (player) {
    std::visit(Overload{
                   [&](const mc::TogglePlay&) { handle_player_msg(player_msg::TogglePause{}); },
                   [&](const mc::Next&) { handle_player_msg(player_msg::PlayNext{}); },
                   [&](const mc::Previous&) {},
                   [&](const mc::Stop&) {
                     // The variable only adds a line to stderr; the player closes either way.
                     if (std::getenv("GFX_DEBUG_HOVER") != nullptr)
                       std::fputs("player: closed via MEDIA STOP command\n", stderr);
                     handle_player_msg(player_msg::Close{});
                   },
                   [&](const mc::SeekBy& m) { handle_player_msg(player_msg::SeekBy{m.ms}); },
                   [&](const mc::SetPosition& m) {
                     // The player seeks in milliseconds: 12 s and 500,000,000 ns give 12,500. The
                     // cap below keeps a huge value from turning negative when made signed.
                     const std::uint64_t ms = m.secs * 1000 + m.nanos / 1'000'000;
                     handle_player_msg(
                         player_msg::SeekTo{static_cast<std::int64_t>(std::min<std::uint64_t>(ms, INT64_MAX))});
                   },
               },
               command->v);
    return;
  }
  compose::media_command(*this, *command);
}

void App::media_controls_tick() {
  std::optional<media::controls::NowPlaying> now_playing;
  if (player) {
    media::controls::NowPlaying np;
    // The path makes the key change from one video to the next.
    np.key = "video:" + player->media_path;
    np.metadata.title = player->title;
    np.metadata.duration_ms = player->duration_ms;
    // While there is no playing video yet, the title and duration are told already, and position
    // and playing keep their defaults.
    if (const VideoPlayer* vp = player->playing()) {
      np.position_ms = vp->position().as_millis();
      np.playing = !vp->paused;
    }
    now_playing = std::move(np);
  } else {
    now_playing = compose::now_playing(*this);
  }
  // Reached on both branches, so the controls also learn when a closed video gives way to the
  // pages.
  media::controls::follow(media_controls, media_key, media_controls_updated_at, now, now_playing);
}

}  // namespace app
