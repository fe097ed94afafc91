#pragma once
// The statistics page's messages: its tabs, its refresh button and its keys.
#include "app/family.hpp"

namespace app {

struct StatsSlot;

namespace stats_msg {
struct Refresh {};
struct MoveFocus { Delta delta = 0; };
struct Activate {};
struct Select { Index index = 0; };
}  // namespace stats_msg
struct StatsMsg : Family<stats_msg::Refresh, stats_msg::MoveFocus, stats_msg::Activate, stats_msg::Select> {
  using Family::Family;
  using Slot = StatsSlot;
};

}  // namespace app
