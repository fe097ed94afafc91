#pragma once
// The search page's messages: the query as typed, moving through the hits
// and opening one of them.
#include <string>

#include "app/family.hpp"
#include "app/tab.hpp"

namespace app {

struct SearchSlot;
struct SearchEvents;

namespace search_msg {
struct Query { std::string text; };
struct Move { Delta delta = 0; };
struct OpenAt { Index index = 0; };
struct OpenSelected {};
}  // namespace search_msg
struct SearchMsg : Family<search_msg::Query, search_msg::Move, search_msg::OpenAt, search_msg::OpenSelected> {
  using Family::Family;
  using Slot = SearchSlot;
  using Events = SearchEvents;
  static constexpr Tab tab{"Search", "M11 3a8 8 0 100 16 8 8 0 000-16zM21 21l-4.35-4.35"};
};

namespace page {
inline constexpr Page search{&SearchMsg::tab};
}  // namespace page

}  // namespace app
