#pragma once
// The identify dialog's worker events (AppEvent gathers them, app/events.hpp).
#include <string>
#include <variant>
#include <vector>

#include "api/records/imports.hpp"
#include "api/records/library.hpp"
#include "app/event_list.hpp"

namespace app {

// The re-matched record of a fix-match call.
using FixMatchRecord = std::variant<api::MovieEntry, api::ShowEntry, api::AlbumDetail>;

struct IdentifyEvents {
  struct TmdbResults {
    Outcome<std::vector<api::TmdbSearchResult>> outcome;
    std::string query;
  };
  struct MusicBrainzResults {
    Outcome<std::vector<api::MbSearchResult>> outcome;
    std::string query;
  };
  struct FixMatchDone {
    Outcome<FixMatchRecord> outcome;
  };
  struct EpisodeReassigned {
    Outcome<api::ReassignResult> outcome;
    RecordId movie_id = 0;
  };
  using List = EventList<TmdbResults, MusicBrainzResults, FixMatchDone, EpisodeReassigned>;
};

}  // namespace app
