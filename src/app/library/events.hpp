#pragma once
// The library's worker events: its lists and a title's cast as the server
// sends them (the worker event gathers them, app/events.hpp).
#include <string>
#include <vector>

#include "api/records/library.hpp"
#include "api/records/people.hpp"
#include "app/event_list.hpp"

namespace app {

struct LibraryEvents {
  struct ContinueWatching {
    Outcome<std::vector<api::ContinueWatchingItem>> outcome;
  };
  struct Credits {
    Outcome<std::vector<api::CreditEntry>> outcome;
    std::string media_type;
    RecordId media_id = 0;
  };
  struct Movies {
    Outcome<std::vector<api::MovieEntry>> outcome;
  };
  struct Shows {
    Outcome<std::vector<api::ShowEntry>> outcome;
  };
  struct Albums {
    Outcome<std::vector<api::AlbumEntry>> outcome;
  };
  struct Artists {
    Outcome<std::vector<api::ArtistEntry>> outcome;
  };
  using List = EventList<ContinueWatching, Credits, Movies, Shows, Albums, Artists>;
};

}  // namespace app
