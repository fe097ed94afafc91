#pragma once
// The search page's messages: the query as typed, moving through the hits
// and opening one of them.
#include <string>

#include "app/family.hpp"

namespace app {

struct SearchSlot;

namespace search_msg {
struct Query { std::string text; };
struct Move { Delta delta = 0; };
struct OpenAt { Index index = 0; };
struct OpenSelected {};
}  // namespace search_msg
struct SearchMsg : Family<search_msg::Query, search_msg::Move, search_msg::OpenAt, search_msg::OpenSelected> {
  using Family::Family;
  using Slot = SearchSlot;
};

}  // namespace app
