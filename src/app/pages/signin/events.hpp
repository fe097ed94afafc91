#pragma once
// The sign-in page's worker events (AppEvent gathers them, app/events.hpp).
#include "api/accounts/records.hpp"
#include "app/event_list.hpp"

namespace app {

struct SigninEvents {
  struct LoginDone {
    Outcome<api::Account> outcome;  // the account signed in, as stored
  };
  using List = EventList<LoginDone>;
};

}  // namespace app
