#pragma once
// The identify dialog's worker events (AppEvent gathers them, app/events.hpp).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "api/records/imports.hpp"
#include "api/records/library.hpp"
#include "app/event_list.hpp"
#include "state/library.hpp"

namespace app {

// The re-matched record of a fix-match call.
using FixMatchRecord = std::variant<api::MovieEntry, api::ShowEntry, api::AlbumDetail>;

// One opening of the identify dialog: what it identifies and which time it
// was opened. A search, fix or reassignment names the opening that sent it,
// and only that opening, while open, takes its answer.
struct IdentifyOpening {
  state::identify::IdentifyKind kind = state::identify::IdentifyKind::movie;
  RecordId item_id = 0;
  std::uint64_t number = 0;
  bool operator==(const IdentifyOpening&) const = default;
};

struct IdentifyEvents {
  struct TmdbResults {
    Outcome<std::vector<api::TmdbSearchResult>> outcome;
    std::string query;
    IdentifyOpening dialog;
  };
  struct MusicBrainzResults {
    Outcome<std::vector<api::MbSearchResult>> outcome;
    std::string query;
    IdentifyOpening dialog;
  };
  struct FixMatchDone {
    Outcome<FixMatchRecord> outcome;
    IdentifyOpening dialog;
  };
  struct EpisodeReassigned {
    Outcome<api::ReassignResult> outcome;
    RecordId movie_id = 0;
    IdentifyOpening dialog;
  };
  using List = EventList<TmdbResults, MusicBrainzResults, FixMatchDone, EpisodeReassigned>;
};

}  // namespace app
