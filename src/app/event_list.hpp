#pragma once
// What the worker events of a part are made of: the outcome a job carries and
// the list the part names its events in. A part's events live in its folder
// (app/pages/stats/events.hpp), and the worker event gathers them from the
// list of parts (app/events.hpp).
#include "api/records/library.hpp"
#include "base/error.hpp"

namespace app {

using api::RecordId;
// The outcome of a worker: the record (nothing for calls without a reply) or an error text.
template <class T>
using Outcome = base::Result<T>;

// The events of a part, each a type of its own:
//   struct StatsEvents {
//     struct Stats { Outcome<api::ZuvStats> outcome; };
//     using List = EventList<Stats>;
//   };
// named by its family (`using Events = StatsEvents;`) and then known as
// `AppEvent::Stats`.
template <class... E>
struct EventList {};

}  // namespace app
