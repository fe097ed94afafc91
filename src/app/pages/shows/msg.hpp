/*
 * Defines the messages the shows page accepts and joins them into one type that ShowsSlot::update
 * routes by alternative. The same type names the page's slot and events, for which forward
 * declarations are enough, and holds its tab, which page::shows points to.
 */
#pragma once
// The shows page's messages: moving through the grid, opening a show, its
// seasons and episodes, playing one, refreshing the episodes and the grid's
// scroll.
#include "app/family.hpp"
#include "app/tab.hpp"

namespace app {

struct ShowsSlot;
struct ShowsEvents;

namespace shows_msg {
struct Move { Delta delta = 0; };
struct Open { Index index = 0; };
struct OpenSelected {};
// Counts season tabs, not season numbers; an index past the end is clamped to the last tab.
struct SelectSeason { Index index = 0; };
struct Continue {};
struct MoveEpisode { Delta delta = 0; };
// Counts within the selected season, not in the show's whole episode list.
struct PlayEpisode { Index index = 0; };
struct PlaySelectedEpisode {};
struct RefreshEpisodes {};
struct Scrolled { GridViewport viewport; };
}  // namespace shows_msg
struct ShowsMsg : Family<shows_msg::Move, shows_msg::Open, shows_msg::OpenSelected, shows_msg::SelectSeason,
                         shows_msg::Continue, shows_msg::MoveEpisode, shows_msg::PlayEpisode,
                         shows_msg::PlaySelectedEpisode, shows_msg::RefreshEpisodes, shows_msg::Scrolled> {
  using Family::Family;
  using Move = shows_msg::Move;
  using Open = shows_msg::Open;
  using OpenSelected = shows_msg::OpenSelected;
  using SelectSeason = shows_msg::SelectSeason;
  using Continue = shows_msg::Continue;
  using MoveEpisode = shows_msg::MoveEpisode;
  using PlayEpisode = shows_msg::PlayEpisode;
  using PlaySelectedEpisode = shows_msg::PlaySelectedEpisode;
  using RefreshEpisodes = shows_msg::RefreshEpisodes;
  using Scrolled = shows_msg::Scrolled;
  using Slot = ShowsSlot;
  using Events = ShowsEvents;
  // Static, so that it has a lasting address for page::shows to hold.
  static constexpr Tab tab{"Shows", "M4 7h16a2 2 0 012 2v9a2 2 0 01-2 2H4a2 2 0 01-2-2V9a2 2 0 012-2zM17 2l-5 5-5-5"};
};

namespace page {
inline constexpr Page shows{&ShowsMsg::tab};
}  // namespace page

}  // namespace app
