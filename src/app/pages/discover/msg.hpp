#pragma once
// The discover page's messages: moving through its rows, a card under the
// pointer, opening a pick and closing the title page of one outside the library.
#include <cstdint>

#include "app/family.hpp"
#include "app/tab.hpp"

namespace app {

struct DiscoverSlot;
struct DiscoverEvents;

namespace discover_msg {
struct Move { Delta rows = 0, items = 0; };
struct Select { std::uint8_t row = 0; Index index = 0; };
struct Blur { std::uint8_t row = 0; };
struct Activate {};
struct Open { std::uint8_t row = 0; Index index = 0; };
struct CloseTitle {};
}  // namespace discover_msg
struct DiscoverMsg : Family<discover_msg::Move, discover_msg::Select, discover_msg::Blur, discover_msg::Activate,
                            discover_msg::Open, discover_msg::CloseTitle> {
  using Family::Family;
  using Move = discover_msg::Move;
  using Select = discover_msg::Select;
  using Blur = discover_msg::Blur;
  using Activate = discover_msg::Activate;
  using Open = discover_msg::Open;
  using CloseTitle = discover_msg::CloseTitle;
  using Slot = DiscoverSlot;
  using Events = DiscoverEvents;
  static constexpr Tab tab{"Discover", "M13 2L3 14h9l-1 8 10-12h-9l1-8z"};
};

namespace page {
inline constexpr Page discover{&DiscoverMsg::tab};
}  // namespace page

}  // namespace app
