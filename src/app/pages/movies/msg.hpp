#pragma once
// The movies page's messages: moving through the grid, opening a movie, its
// play buttons and the grid's scroll.
#include "app/family.hpp"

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
};

}  // namespace app
