#pragma once
// The movies page's worker events (AppEvent gathers them, app/events.hpp).
#include <vector>

#include "api/records/library.hpp"
#include "app/event_list.hpp"

namespace app {

struct MoviesEvents {
  struct Movies {
    Outcome<std::vector<api::MovieEntry>> outcome;
  };
  using List = EventList<Movies>;
};

}  // namespace app
