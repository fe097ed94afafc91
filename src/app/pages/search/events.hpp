#pragma once
// The search page's worker events (AppEvent gathers them, app/events.hpp).
#include <string>
#include <vector>

#include "api/records/people.hpp"
#include "app/event_list.hpp"

namespace app {

struct SearchEvents {
  struct LibrarySearch {
    Outcome<std::vector<api::LibrarySearchHit>> outcome;
    std::string query;
  };
  using List = EventList<LibrarySearch>;
};

}  // namespace app
