#pragma once
// The video player's messages: its keys, clicks and pointer, and the media
// controls' commands while it is open.
#include <cstdint>

#include "app/family.hpp"

namespace app {

struct PlayerEvents;

namespace player_msg {
struct TogglePause {};
struct SeekBy { std::int64_t ms = 0; };
struct SeekTo { std::int64_t ms = 0; };
struct ToggleChrome {};
struct ToggleSubtitles {};
struct Hover {};
struct Noop {};
struct Tap { float fraction = 0; };
struct Retry {};
struct PlayNext {};
struct Close {};
}  // namespace player_msg
// Ctrl+Q in the player is the shell's quit, bound by the overlay itself.
struct PlayerMsg : Family<player_msg::TogglePause, player_msg::SeekBy, player_msg::SeekTo, player_msg::ToggleChrome,
                          player_msg::ToggleSubtitles, player_msg::Hover, player_msg::Noop, player_msg::Tap,
                          player_msg::Retry, player_msg::PlayNext, player_msg::Close> {
  using Family::Family;
  using Events = PlayerEvents;
};

}  // namespace app
