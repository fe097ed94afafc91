#pragma once
// Playback's messages: the video player's (its keys, clicks and pointer, and
// the media controls' commands while it is open), and the music player's
// (the play queue and its panel, the transport, and the lyrics' word sync
// and editor).
#include <cstdint>
#include <string>

#include "app/family.hpp"

namespace app {

struct PlayerEvents;
struct PlaybackEvents;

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

namespace playback_msg {
// The panel over the pages: 0 lyrics, 1 karaoke, 2 queue (the open one closes).
struct Overlay { std::uint8_t mode = 0; };
struct MoveQueue { Delta delta = 0; };
struct PlayQueueAt { Index index = 0; };
struct PlayQueueSelected {};
struct RemoveFromQueue { Index index = 0; };
struct TogglePause {};
struct Next {};
struct Previous {};
struct SeekBy { std::int64_t ms = 0; };
struct SeekTo { float fraction = 0; };
struct ResetWordTimes {};
struct ResyncFromLine { Index line = 0; };
struct ResyncFromCurrentLine {};
struct ToggleSyncEditor {};
struct EditLine { Index line = 0; std::string text; };
struct SaveSyncEdit {};
struct Stop {};
}  // namespace playback_msg
struct PlaybackMsg
    : Family<playback_msg::Overlay, playback_msg::MoveQueue, playback_msg::PlayQueueAt,
             playback_msg::PlayQueueSelected, playback_msg::RemoveFromQueue, playback_msg::TogglePause,
             playback_msg::Next, playback_msg::Previous, playback_msg::SeekBy, playback_msg::SeekTo,
             playback_msg::ResetWordTimes, playback_msg::ResyncFromLine, playback_msg::ResyncFromCurrentLine,
             playback_msg::ToggleSyncEditor, playback_msg::EditLine, playback_msg::SaveSyncEdit, playback_msg::Stop> {
  using Family::Family;
  using Events = PlaybackEvents;
};

}  // namespace app
