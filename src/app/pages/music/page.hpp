#pragma once
// The music page: the albums and artists tabs, one artist's albums, one album
// and its tracks, and the playback they start: the play queue, the playing
// track and the per-track data fetched for it (lyrics, peaks, word times),
// each tagged with its track id so late results of an abandoned track are
// recognised. The handling of its messages and results is in update.cpp,
// lyrics_msgs.cpp and word_sync.cpp; its views are declared in views.hpp.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/records/library.hpp"
#include "api/records/lyrics.hpp"
#include "app/loadable.hpp"
#include "app/pages/music/msg.hpp"
#include "state/music.hpp"

namespace media::audio {
class AudioPlayer;
struct PeakEnvelope;
}  // namespace media::audio

namespace app {

using api::RecordId;

struct QueueEntry {
  api::RecordId id = 0;
  std::string title;
  std::string artist;
  std::string album;
  std::optional<std::uint64_t> duration_ms;
  std::string media_path;
};

// The lyrics of one track: none, loading, loaded (lines, or none when the
// server has no lyrics), or failed.
struct TrackLyricsState {
  api::RecordId track_id = 0;
  enum class Phase : std::uint8_t { none, loading, loaded, failed } phase = Phase::none;
  std::shared_ptr<const state::music::Lyrics> lyrics;  // null when loaded without lyrics
  std::string error;
};

struct TrackPeaksState {
  api::RecordId track_id = 0;
  enum class Phase : std::uint8_t { none, loading, loaded, failed } phase = Phase::none;
  std::shared_ptr<const media::audio::PeakEnvelope> peaks;
  std::string error;
};

// Where the word times shown come from.
enum class WordTimesSource : std::uint8_t {
  estimate = 0,   // estimated here from the track's peaks
  alignment = 1,  // the whole-track alignment
  saved = 2,      // the server's, a saved edit or a re-synced line
  none = 255,
};

struct WordTimes {
  api::RecordId track_id = 0;
  WordTimesSource source = WordTimesSource::none;
  std::shared_ptr<const api::WordTimesTable> times;
};

// Where the word sync of `word_sync_track` stands: the stage its job reported
// (the alignment worker's stage bytes), or no job running.
enum class WordSyncProgress : std::uint8_t {
  queued = 0,
  downloading_model = 1,
  downloading_track = 2,
  decoding = 3,
  transcribing = 4,  // argument 0: percent
  aligning = 5,
  realigning = 6,  // arguments: attempt from 1, attempts
  idle = 254,      // none started, or it ended
  failed = 255,    // it failed: the estimate stays
};

struct LyricEditor {
  std::vector<std::string> lines;
  api::RecordId track_id = 0;
  bool saving = false;
};

struct ArtistPage {
  RecordId artist_id = 0;
  std::string name;
  Loadable<std::vector<api::AlbumEntry>> albums;
};
struct AlbumPage {
  RecordId album_id = 0;
  Loadable<api::AlbumDetail> detail;
  Index track = 0;  // the selected track
};

// Music playback: none, opening, playing, or failed with a text.
struct MusicAudio {
  struct None {};
  struct Opening {};
  struct Playing {
    std::shared_ptr<media::audio::AudioPlayer> player;
  };
  struct Failed {
    std::string error;
  };
  std::variant<None, Opening, Playing, Failed> v;
};

struct MusicPage {
  // The library's albums and artists (the search opens an album from the first).
  Loadable<std::vector<api::AlbumEntry>> albums;
  Loadable<std::vector<api::ArtistEntry>> artists;
  std::uint8_t music_tab = 0;
  Index selected_album = 0;
  std::optional<GridViewport> music_viewport;  // the tab's grid's last reported scroll
  std::optional<ArtistPage> artist_page;
  Index selected_artist_album = 0;
  std::optional<GridViewport> artist_albums_viewport;
  std::optional<AlbumPage> album_page;

  // Playback. The mini player, the media controls and the video player (which
  // pauses the music) read it through `current_entry` and `music_player`.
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

  [[nodiscard]] const QueueEntry* current_entry() const;
  [[nodiscard]] media::audio::AudioPlayer* music_player() const;
  // Takes the entry out of the queue; the playing one stops. False when there is none at `index`.
  bool remove_queue_entry(Index index);
  // A word-sync job of `track` runs: one that finished or was abandoned cannot reopen the progress.
  [[nodiscard]] bool word_sync_running(RecordId track) const;
};

}  // namespace app
