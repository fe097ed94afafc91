#pragma once
// The statistics page's worker events (AppEvent gathers them, app/events.hpp).
#include "api/records/stats.hpp"
#include "app/event_list.hpp"

namespace app {

struct StatsEvents {
  struct Stats {
    Outcome<api::ZuvStats> outcome;
  };
  using List = EventList<Stats>;
};

}  // namespace app
