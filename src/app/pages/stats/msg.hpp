#pragma once
// The statistics page's messages: its tabs, its refresh button and its keys.
#include "app/family.hpp"
#include "app/tab.hpp"

namespace app {

struct StatsSlot;
struct StatsEvents;

namespace stats_msg {
struct Refresh {};
struct MoveFocus { Delta delta = 0; };
struct Activate {};
struct Select { Index index = 0; };
}  // namespace stats_msg
struct StatsMsg : Family<stats_msg::Refresh, stats_msg::MoveFocus, stats_msg::Activate, stats_msg::Select> {
  using Family::Family;
  using Slot = StatsSlot;
  using Events = StatsEvents;
  static constexpr Tab tab{"Stats",
                           "M15 5A3 3 0 1021 5A3 3 0 1015 5M3 12A3 3 0 109 12A3 3 0 103 12"
                           "M15 19A3 3 0 1021 19A3 3 0 1015 19M8.6 13.5L15.4 17.5M15.4 6.5L8.6 10.5"};
};

namespace page {
inline constexpr Page stats{&StatsMsg::tab};
}  // namespace page

}  // namespace app
