#pragma once
// Music playback state: the play queue and the per-track data fetched for
// the playing entry, each tagged with its track id so late results of an
// abandoned track are recognised.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/records/library.hpp"
#include "api/records/lyrics.hpp"
#include "state/music.hpp"

namespace media::audio {
struct PeakEnvelope;
}

namespace app {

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

// Source 255 none, 0 local estimate, 1 whole-track alignment, 2 server, saved edit or re-synced line.
struct WordTimes {
  api::RecordId track_id = 0;
  std::uint8_t source = 255;
  std::shared_ptr<const api::WordTimesTable> times;
};

struct LyricEditor {
  std::vector<std::string> lines;
  api::RecordId track_id = 0;
  bool saving = false;
};

}  // namespace app
