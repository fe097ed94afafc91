#pragma once
// Playback, which the shell owns: the video player with the episodes that
// follow the one it plays, the music player with its queue and the data of
// the playing track, and the desktop's media controls, which follow whatever
// plays. The shell hands it its messages, its worker events, the play
// requests the pages ask for, its share of the frame step and Escape, and
// draws its views (the mini player, the panels, the karaoke view, the
// video's screen); the pages read it and never change it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/records/library.hpp"
#include "app/playback/events.hpp"
#include "app/playback/music.hpp"
#include "app/playback/player.hpp"
#include "base/instant.hpp"

namespace media::controls {
class Controls;
struct NowPlaying;
}  // namespace media::controls

namespace app {

class PageContext;
struct MediaCommand;
struct ViewFacts;

// The episode list of the show whose episode started last ("up next").
struct ShowEpisodes {
  RecordId show_id = 0;
  std::vector<api::EpisodeEntry> episodes;
};

struct Playback {
  std::optional<PlayerState> player;  // the video player, while open
  std::optional<ShowEpisodes> show_episodes;
  std::uint64_t next_epoch = 0;  // of the video and the track opened last

  // The music: what plays, the queue, and the data of the playing track.
  MusicAudio audio;
  std::uint64_t now_playing_stamp = 0;  // the epoch of the track being opened
  std::vector<QueueEntry> music_queue;
  Index queue_index = 0;
  Index queue_selection = 0;
  TrackLyricsState lyrics;
  TrackPeaksState track_peaks;
  WordTimes word_times;
  RecordId word_sync_track = 0;
  std::optional<LyricEditor> lyric_editor;
  std::uint8_t music_overlay = 255;  // 255 closed, 0 lyrics, 1 visualiser, 2 queue
  WordSyncProgress word_sync_progress = WordSyncProgress::idle;
  // The argument bytes of the word-sync stage in `word_sync_progress` (percent; line i of n).
  std::array<std::uint8_t, 2> word_sync_args{};
  // The speech model could not be downloaded: no word sync starts by itself
  // again in this run, until the lyrics panel's refresh asks for one.
  bool word_sync_model_failed = false;

  // The desktop's media controls (null when attaching failed) and what they were last told.
  std::shared_ptr<media::controls::Controls> media_controls;
  std::optional<std::string> media_key;
  base::Instant media_controls_updated_at{};

  // The frame step: the video's, then the music's; true when either changed
  // what is shown.
  bool tick(const PageContext& ctx);
  // A sign-in as another account: what plays is the earlier account's; it
  // stops, with nothing told to the server, and playback is as at the
  // program's start but for the desktop's media controls.
  void start_afresh();

  // The video player (player.cpp): opened on a movie or an episode (whose
  // show's episodes come next; the music pauses), closed, its messages and
  // its results.
  void open_player(PlayRequest request, const PageContext& ctx);
  void play_episode(const api::EpisodeEntry& episode, std::int64_t start_ms, std::vector<api::EpisodeEntry> list,
                    const PageContext& ctx);
  void close_player(const PageContext& ctx);
  void update(PlayerMsg msg, const PageContext& ctx);
  void handle(PlayerEvents::VideoOpened& e, const PageContext& ctx);
  void handle(PlayerEvents::VideoOpenStage& e, const PageContext& ctx);
  void handle(PlayerEvents::Subtitles& e, const PageContext& ctx);
  // The screen model of the open player at `now`; none while no player is open.
  [[nodiscard]] std::optional<PlayerScreen> screen(base::Instant now) const;
  // While a video opens or plays, the display stays awake.
  [[nodiscard]] bool keeps_awake() const;

  // The music player (music.cpp): the tracks a page asks to play (the queue
  // replaced, from `at`) or to queue (after the playing one, or at the end),
  // its messages and its results.
  void play_tracks(std::vector<QueueEntry> queue, Index at, const PageContext& ctx);
  void queue_tracks(std::vector<QueueEntry> entries, bool next);
  void update(PlaybackMsg msg, const PageContext& ctx);
  void handle(PlaybackEvents::Lyrics& e, const PageContext& ctx);
  void handle(PlaybackEvents::TrackPeaks& e, const PageContext& ctx);
  void handle(PlaybackEvents::WordTimesSaved& e, const PageContext& ctx);
  void handle(PlaybackEvents::TrackOpened& e, const PageContext& ctx);
  void handle(PlaybackEvents::WordSyncDone& e, const PageContext& ctx);
  void handle(PlaybackEvents::WordSyncProgress& e, const PageContext& ctx);
  // While a track opens or plays, how often its frames are drawn (the
  // karaoke view's more often); the step sees the track's end at one of them.
  [[nodiscard]] std::optional<float> frame_period() const;
  [[nodiscard]] const QueueEntry* current_entry() const;
  [[nodiscard]] media::audio::AudioPlayer* music_player() const;

  // Over every page (the end of queue_panel.cpp): the karaoke view covers the page and
  // the header while it is open; the mini player is the bar under the page
  // while a queued track is loaded and the karaoke view is closed (the
  // music page sets it as its own last child, the shell under the others);
  // the karaoke view or the floating panel (the queue or the lyrics) lies
  // over the screen. Escape closes the panel or the karaoke view (false
  // when neither is open).
  [[nodiscard]] bool covers_page() const;
  [[nodiscard]] std::optional<ui::Element<Msg>> bar(ui::FrameArena& arena, const ui::runtime::Theme& theme) const;
  void overlays(ui::Element<Msg>& stack, ui::FrameArena& arena, const ui::runtime::Theme& theme,
                const ViewFacts& facts) const;
  bool close_overlay();

  // The desktop's media controls (media_commands.cpp): a command acts on the
  // open video, else on the music. Each frame step tells them what plays.
  void media_command(const MediaCommand& command, const PageContext& ctx);
  void media_controls_tick(base::Instant now);

private:
  // The video's frame step: its next picture, its end, its controls that hide.
  bool player_tick(const PageContext& ctx);
  void play_next_episode(const PageContext& ctx);
  // The episode after the playing one in the loaded list, when there is one.
  [[nodiscard]] const api::EpisodeEntry* next_episode() const;
  // The music's frame step: the next track at the end of one, then the word
  // timings of the playing track's lyrics.
  bool music_tick(const PageContext& ctx);
  void play_queue_entry(const PageContext& ctx);
  void stop_music();
  // Takes the entry out of the queue; the playing one stops. False when there is none at `index`.
  bool remove_queue_entry(Index index);
  // What the media controls show while no video plays: the playing track.
  [[nodiscard]] std::optional<media::controls::NowPlaying> track_playing() const;
  // Word timings of the playing track's lyrics: the alignment handed to the
  // worker once, and the estimate from the peaks until it arrives; true when
  // either changed what is shown (word_sync.cpp).
  bool tick_word_sync(const PageContext& ctx);
  // A word-sync job of `track` runs: one that finished or was abandoned cannot reopen the progress.
  [[nodiscard]] bool word_sync_running(RecordId track) const;
  // Lyric actions (lyrics_msgs.cpp).
  void toggle_sync_editor(const PageContext& ctx);
  void save_sync_edit(const PageContext& ctx);
  void resync_from_line(Index line, const PageContext& ctx);
  void resync_current_line(const PageContext& ctx);
};

}  // namespace app
