#pragma once
// The home page's messages: moving between the rows and along them, a card
// chosen by a click or by a row's page buttons, and opening a card.
#include <cstdint>

#include "app/family.hpp"
#include "app/tab.hpp"

namespace app {

struct HomeSlot;

namespace home_msg {
struct Move { Delta rows = 0, items = 0; };
struct Select { std::uint8_t row = 0; Index index = 0; };
struct Blur { std::uint8_t row = 0; };
struct Activate {};
struct OpenContinue { Index index = 0; };
struct OpenMovie { Index index = 0; };
struct OpenShow { Index index = 0; };
}  // namespace home_msg
struct HomeMsg : Family<home_msg::Move, home_msg::Select, home_msg::Blur, home_msg::Activate, home_msg::OpenContinue,
                        home_msg::OpenMovie, home_msg::OpenShow> {
  using Family::Family;
  using Move = home_msg::Move;
  using Select = home_msg::Select;
  using Blur = home_msg::Blur;
  using Activate = home_msg::Activate;
  using OpenContinue = home_msg::OpenContinue;
  using OpenMovie = home_msg::OpenMovie;
  using OpenShow = home_msg::OpenShow;
  using Slot = HomeSlot;
  static constexpr Tab tab{"Home", "M3 9l9-7 9 7v11a2 2 0 01-2 2H5a2 2 0 01-2-2zM9 22V12h6v10"};
};

namespace page {
inline constexpr Page home{&HomeMsg::tab};
}  // namespace page

}  // namespace app
