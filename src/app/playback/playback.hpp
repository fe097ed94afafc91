#pragma once
// Playback, which the shell owns: the video player with the episodes that
// follow the one it plays, and the desktop's media controls, which follow
// whatever plays. The shell hands it its messages, its worker events, the
// play requests the pages ask for and its share of the frame step; the pages
// read it and never change it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/records/library.hpp"
#include "app/playback/events.hpp"
#include "app/playback/player.hpp"
#include "base/instant.hpp"

namespace media::controls {
class Controls;
struct NowPlaying;
}  // namespace media::controls

namespace app {

class PageContext;
struct MediaCommand;

// The episode list of the show whose episode started last ("up next").
struct ShowEpisodes {
  RecordId show_id = 0;
  std::vector<api::EpisodeEntry> episodes;
};

struct Playback {
  std::optional<PlayerState> player;  // the video player, while open
  std::optional<ShowEpisodes> show_episodes;
  std::uint64_t next_epoch = 0;  // of the video and the track opened last
  // The desktop's media controls (null when attaching failed) and what they were last told.
  std::shared_ptr<media::controls::Controls> media_controls;
  std::optional<std::string> media_key;
  base::Instant media_controls_updated_at{};

  // The video player (player.cpp): opened on a movie or an episode (whose
  // show's episodes come next), closed, its messages, its results and its
  // frame step (true when its screen changed).
  void open_player(PlayRequest request, const PageContext& ctx);
  void play_episode(const api::EpisodeEntry& episode, std::int64_t start_ms, std::vector<api::EpisodeEntry> list,
                    const PageContext& ctx);
  void close_player(const PageContext& ctx);
  void update(PlayerMsg msg, const PageContext& ctx);
  void handle(PlayerEvents::VideoOpened& e, const PageContext& ctx);
  void handle(PlayerEvents::VideoOpenStage& e, const PageContext& ctx);
  void handle(PlayerEvents::Subtitles& e, const PageContext& ctx);
  bool player_tick(const PageContext& ctx);
  // The episode after the playing one in the loaded list, when there is one.
  [[nodiscard]] const api::EpisodeEntry* next_episode() const;
  // The screen model of the open player at `now`; none while no player is open.
  [[nodiscard]] std::optional<PlayerScreen> screen(base::Instant now) const;
  // While a video opens or plays, the display stays awake.
  [[nodiscard]] bool keeps_awake() const;
  // The time the frame loop must wake for the video: its next picture, its
  // seek badge, its controls that hide; none while no video is open.
  [[nodiscard]] std::optional<base::Instant> wake_at(base::Instant now) const;

  // The desktop's media controls (media_commands.cpp): a command acts on the
  // open video; false while none is open. Each frame step tells them what
  // plays: the video, else `otherwise` (the music).
  bool media_command(const MediaCommand& command, const PageContext& ctx);
  void media_controls_tick(base::Instant now, const std::optional<media::controls::NowPlaying>& otherwise);

private:
  void play_next_episode(const PageContext& ctx);
};

}  // namespace app
