#pragma once
// The music page's worker events (AppEvent gathers them, app/events.hpp).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "api/records/library.hpp"
#include "api/records/lyrics.hpp"
#include "api/session/media_open.hpp"  // declares the media types held below
#include "app/event_list.hpp"

namespace app {

struct MusicEvents {
  struct Albums {
    Outcome<std::vector<api::AlbumEntry>> outcome;
  };
  struct Album {
    Outcome<api::AlbumDetail> outcome;
    RecordId album_id = 0;
  };
  struct Artists {
    Outcome<std::vector<api::ArtistEntry>> outcome;
  };
  struct ArtistAlbums {
    Outcome<std::vector<api::AlbumEntry>> outcome;
    RecordId artist_id = 0;
  };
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
  using List = EventList<Albums, Album, Artists, ArtistAlbums, Lyrics, TrackPeaks, WordSyncDone, WordSyncProgress,
                         WordTimesSaved, TrackOpened>;
};

}  // namespace app
