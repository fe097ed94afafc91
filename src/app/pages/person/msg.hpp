#pragma once
// The person page's messages: open a person by name, close, move through
// the titles and open one of them.
#include <string>

#include "app/family.hpp"

namespace app {

struct PersonSlot;
struct PersonEvents;

namespace person_msg {
struct Open { std::string name; };
struct Close {};
struct Move { Delta delta = 0; };
struct OpenSelected {};
struct OpenAt { Index index = 0; };  // a click on a row: select it, then open it
}  // namespace person_msg
struct PersonMsg
    : Family<person_msg::Open, person_msg::Close, person_msg::Move, person_msg::OpenSelected, person_msg::OpenAt> {
  using Family::Family;
  using Slot = PersonSlot;
  using Events = PersonEvents;
};

}  // namespace app
