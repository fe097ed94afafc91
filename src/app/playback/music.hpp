#pragma once
// The music player's state: what plays (none, opening, playing, failed) and
// the per-track data fetched for the playing track (lyrics, peaks, word
// times), each tagged with its track id so late results of an abandoned
// track are recognised, the word sync's progress and the word-time editor.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "api/records/library.hpp"
#include "api/records/lyrics.hpp"
#include "state/music.hpp"

namespace media::audio {
class AudioPlayer;
struct PeakEnvelope;
}  // namespace media::audio

namespace app {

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

}  // namespace app
