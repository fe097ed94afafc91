#pragma once
// The discover page's worker events (AppEvent gathers them, app/events.hpp).
#include "api/records/discover.hpp"
#include "app/event_list.hpp"

namespace app {

struct DiscoverEvents {
  struct ForYou {
    Outcome<api::ForYouResponse> outcome;
  };
  struct DiscoverTitle {
    Outcome<api::DiscoverEntry> outcome;
  };
  using List = EventList<ForYou, DiscoverTitle>;
};

}  // namespace app
