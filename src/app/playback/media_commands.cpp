// The desktop's media controls as Playback follows them: their commands go to
// the open video player, else to the music, and each tick tells them what
// plays.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/playback/media_controls.hpp"
#include "media/audio/player.hpp"
#include "app/playback/playback.hpp"
#include "app/playback/video_player.hpp"
#include "base/overload.hpp"

namespace app {

using base::Overload;

// Exactly one side handles a command: the visit for the music returns before the one for the
// video. Both visits list every alternative, so a new kind of MediaCommand does not compile until
// each side has a handler for it.
void Playback::media_command(const MediaCommand& command, const PageContext& ctx) {
  namespace mc = media_command;
  if (!player) {
    std::visit(Overload{
                   [&](const mc::TogglePlay&) { update(playback_msg::TogglePause{}, ctx); },
                   [&](const mc::Next&) { update(playback_msg::Next{}, ctx); },
                   [&](const mc::Previous&) { update(playback_msg::Previous{}, ctx); },
                   [&](const mc::Stop&) { update(playback_msg::Stop{}, ctx); },
                   [&](const mc::SeekBy& m) { update(playback_msg::SeekBy{m.ms}, ctx); },
                   [&](const mc::SetPosition& m) {
                     // Seeks the audio player directly, not through update; with no track in the
                     // Playing state, or no player in it, the command is dropped.
                     if (auto* pl = std::get_if<MusicAudio::Playing>(&audio.v); pl && pl->player)
                       pl->player->seek(media::audio::Duration{m.secs, m.nanos});
                   },
               },
               command.v);
    return;
  }
  // With a video open, Previous does nothing and Stop closes the player.
  std::visit(Overload{
                 [&](const mc::TogglePlay&) { update(player_msg::TogglePause{}, ctx); },
                 [&](const mc::Next&) { update(player_msg::PlayNext{}, ctx); },
                 [&](const mc::Previous&) {},
                 [&](const mc::Stop&) {
                   if (std::getenv("GFX_DEBUG_HOVER") != nullptr)
                     std::fputs("player: closed via MEDIA STOP command\n", stderr);
                   update(player_msg::Close{}, ctx);
                 },
                 [&](const mc::SeekBy& m) { update(player_msg::SeekBy{m.ms}, ctx); },
                 [&](const mc::SetPosition& m) {
                   // Whole milliseconds, the rest cut off: 90 s and 500,000,000 ns give 90,500.
                   const std::uint64_t ms = m.secs * 1000 + m.nanos / 1'000'000;
                   // Clamped while still unsigned, so the cast cannot turn a huge position
                   // negative.
                   update(player_msg::SeekTo{static_cast<std::int64_t>(std::min<std::uint64_t>(ms, INT64_MAX))}, ctx);
                 },
             },
             command.v);
}

void Playback::media_controls_tick(base::Instant now) {
  std::optional<media::controls::NowPlaying> now_playing;
  if (player) {
    media::controls::NowPlaying np;
    // follow compares this key between ticks, so another path counts as a new track.
    np.key = "video:" + player->media_path;
    np.metadata.title = player->title;
    np.metadata.duration_ms = player->duration_ms;
    // Until there is a VideoPlayer, the position and the playing flag keep the defaults of
    // NowPlaying, while the title and key are already announced.
    if (const VideoPlayer* vp = player->playing()) {
      np.position_ms = vp->position().as_millis();
      np.playing = !vp->paused;
    }
    now_playing = std::move(np);
  } else {
    now_playing = track_playing();
  }
  media::controls::follow(media_controls, media_key, media_controls_updated_at, now, now_playing);
}

}  // namespace app
