#pragma once
// A person's page's worker events (AppEvent gathers them, app/events.hpp).
#include <string>

#include "api/records/people.hpp"
#include "app/event_list.hpp"

namespace app {

struct PersonEvents {
  struct Person {
    std::string name;
    Outcome<api::PersonResult> outcome;
  };
  using List = EventList<Person>;
};

}  // namespace app
