#pragma once
// Playback's worker events, which the shell hands to it (AppEvent gathers
// them, app/events.hpp): the video player's, and the music player's for the
// playing track.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/records/lyrics.hpp"

#include "api/session/media_open.hpp"
#include "app/event_list.hpp"
#include "state/music.hpp"

namespace app {

using api::OpenedVideo;

struct PlayerEvents {
  struct VideoOpened {
    Outcome<OpenedVideo> outcome;
    std::uint64_t epoch = 0;
  };
  struct VideoOpenStage {
    std::uint64_t epoch = 0;
    std::uint8_t stage = 0;
  };
  struct Subtitles {
    Outcome<std::vector<state::music::SubtitleCue>> outcome;
    std::uint64_t epoch = 0;
  };
  using List = EventList<VideoOpened, VideoOpenStage, Subtitles>;
};

struct PlaybackEvents {
  struct Lyrics {  // no value = the server has no lyrics for the track
    Outcome<std::optional<api::TrackLyrics>> outcome;
    RecordId track_id = 0;
  };
  struct TrackPeaks {
    Outcome<std::shared_ptr<const media::audio::PeakEnvelope>> outcome;
    RecordId track_id = 0;
  };
  struct WordSyncDone {
    std::optional<std::uint64_t> line;
    Outcome<api::WordTimesTable> outcome;
    RecordId track_id = 0;
  };
  struct WordSyncProgress {
    RecordId track_id = 0;
    std::uint8_t stage = 0, arg1 = 0, arg2 = 0;
  };
  struct WordTimesSaved {
    Outcome<api::WordTimesTable> outcome;
    RecordId track_id = 0;
  };
  struct TrackOpened {
    Outcome<std::shared_ptr<media::audio::AudioPlayer>> outcome;
    std::uint64_t epoch = 0;
  };
  using List = EventList<Lyrics, TrackPeaks, WordSyncDone, WordSyncProgress, WordTimesSaved, TrackOpened>;
};

}  // namespace app
