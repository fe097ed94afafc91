#pragma once
// The music page's worker events (AppEvent gathers them, app/events.hpp).
#include <vector>

#include "api/records/library.hpp"
#include "app/event_list.hpp"

namespace app {

struct MusicEvents {
  struct Album {
    Outcome<api::AlbumDetail> outcome;
    RecordId album_id = 0;
  };
  struct ArtistAlbums {
    Outcome<std::vector<api::AlbumEntry>> outcome;
    RecordId artist_id = 0;
  };
  using List = EventList<Album, ArtistAlbums>;
};

}  // namespace app
