#pragma once
// The home page's messages: moving between the rows and along them, a card
// chosen by a click or by a row's page buttons, and opening a card.
#include <cstdint>

#include "app/family.hpp"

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
};

}  // namespace app
