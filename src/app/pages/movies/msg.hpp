#pragma once
// The movies page's messages: moving through the grid, opening a movie, its
// play buttons and the grid's scroll.
#include "app/family.hpp"
#include "app/tab.hpp"

namespace app {

struct MoviesSlot;

namespace movies_msg {
struct Move { Delta delta = 0; };
struct Open { Index index = 0; };
struct OpenSelected {};
struct Play {};
struct PlayFromStart {};
struct Scrolled { GridViewport viewport; };
}  // namespace movies_msg
struct MoviesMsg : Family<movies_msg::Move, movies_msg::Open, movies_msg::OpenSelected, movies_msg::Play,
                          movies_msg::PlayFromStart, movies_msg::Scrolled> {
  using Family::Family;
  using Move = movies_msg::Move;
  using Open = movies_msg::Open;
  using OpenSelected = movies_msg::OpenSelected;
  using Play = movies_msg::Play;
  using PlayFromStart = movies_msg::PlayFromStart;
  using Scrolled = movies_msg::Scrolled;
  using Slot = MoviesSlot;
  static constexpr Tab tab{"Movies",
                           "M4.18 3h15.64A2.18 2.18 0 0122 5.18v13.64A2.18 2.18 0 0119.82 21H4.18A2.18 2.18 0 012 "
                           "18.82V5.18A2.18 2.18 0 014.18 3zM7 3v18M17 3v18M2 12h20M2 7h5M2 17h5M17 17h5M17 7h5"};
};

namespace page {
inline constexpr Page movies{&MoviesMsg::tab};
}  // namespace page

}  // namespace app
