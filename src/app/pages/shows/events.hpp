#pragma once
// The shows page's worker events (AppEvent gathers them, app/events.hpp).
#include <vector>

#include "api/records/library.hpp"
#include "app/event_list.hpp"

namespace app {

struct ShowsEvents {
  struct Episodes {
    Outcome<std::vector<api::EpisodeEntry>> outcome;
    RecordId show_id = 0;
  };
  struct EpisodesRefreshed {
    Outcome<api::RefreshEpisodesResult> outcome;
    RecordId show_id = 0;
  };
  using List = EventList<Episodes, EpisodesRefreshed>;
};

}  // namespace app
