// The desktop's media controls as the App follows them: their commands go to
// the open video player, else to the music, and each tick tells them what
// plays.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/media_controls.hpp"
#include "app/pages/player/video_player.hpp"
#include "base/overload.hpp"
#include "media/audio/player.hpp"

namespace app {

using base::Overload;

void App::handle_media_command(std::uint64_t a, std::uint32_t b) {
  const auto command = media_command_from_pair(a, b);
  if (!command) return;
  namespace mc = media_command;
  if (player) {
    std::visit(Overload{
                   [&](const mc::TogglePlay&) { handle_player_msg(player_msg::TogglePause{}); },
                   [&](const mc::Next&) { handle_player_msg(player_msg::PlayNext{}); },
                   [&](const mc::Previous&) {},
                   [&](const mc::Stop&) {
                     if (std::getenv("GFX_DEBUG_HOVER") != nullptr)
                       std::fputs("player: closed via MEDIA STOP command\n", stderr);
                     handle_player_msg(player_msg::Close{});
                   },
                   [&](const mc::SeekBy& m) { handle_player_msg(player_msg::SeekBy{m.ms}); },
                   [&](const mc::SetPosition& m) {
                     const std::uint64_t ms = m.secs * 1000 + m.nanos / 1'000'000;
                     handle_player_msg(
                         player_msg::SeekTo{static_cast<std::int64_t>(std::min<std::uint64_t>(ms, INT64_MAX))});
                   },
               },
               command->v);
    return;
  }
  std::visit(Overload{
                 [&](const mc::TogglePlay&) { MusicSlot::update(music_msg::TogglePause{}, PageContext(*this)); },
                 [&](const mc::Next&) { MusicSlot::update(music_msg::Next{}, PageContext(*this)); },
                 [&](const mc::Previous&) { MusicSlot::update(music_msg::Previous{}, PageContext(*this)); },
                 [&](const mc::Stop&) { MusicSlot::update(music_msg::Stop{}, PageContext(*this)); },
                 [&](const mc::SeekBy& m) { MusicSlot::update(music_msg::SeekBy{m.ms}, PageContext(*this)); },
                 [&](const mc::SetPosition& m) {
                   if (auto* pl = std::get_if<MusicAudio::Playing>(&music_page.audio.v); pl && pl->player)
                     pl->player->seek(Duration{m.secs, m.nanos});
                 },
             },
             command->v);
}

void App::media_controls_tick() {
  std::optional<media::controls::NowPlaying> now_playing;
  if (player) {
    media::controls::NowPlaying np;
    np.key = "video:" + player->media_path;
    np.metadata.title = player->title;
    np.metadata.duration_ms = player->duration_ms;
    if (const VideoPlayer* vp = player->playing()) {
      np.position_ms = to_ms(vp->position());
      np.playing = !vp->paused;
    }
    now_playing = std::move(np);
  } else if (const QueueEntry* e = music_page.current_entry(); e && music_page.music_player()) {
    const auto* p = music_page.music_player();
    media::controls::NowPlaying np;
    np.key = fmt::format("track:{}", e->id);
    np.metadata.title = e->title;
    np.metadata.artist = e->artist;
    np.metadata.album = e->album;
    np.metadata.duration_ms = e->duration_ms;
    if (!np.metadata.duration_ms && p->duration) np.metadata.duration_ms = to_ms(*p->duration);
    np.position_ms = to_ms(p->position());
    np.playing = !p->is_paused();
    now_playing = std::move(np);
  }
  media::controls::follow(media_controls, media_key, media_controls_updated_at, now, now_playing);
}

}  // namespace app
