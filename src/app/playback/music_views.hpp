#pragma once
// The music player's views over every page: the mini player bar, the
// floating panel (the play queue or the lyrics), the karaoke view, and where
// the screen places them. They read Playback and the few facts of the shell
// they show.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/playback/playback.hpp"
#include "views/shared.hpp"

namespace views::music {

// Panel modes of `Playback::music_overlay`.
namespace panel {
inline constexpr std::uint8_t none = 255, lyrics = 0, karaoke = 1, queue = 2;
}

// The bare icon of the music controls (a centred touch-sized column under touch density).
El icon_button(FrameArena& arena, std::string_view path, app::Msg click, std::string_view id);

// The bar with the playing track, its time and the transport; an empty column with no current entry.
El mini_player(FrameArena& arena, const app::Playback& music, const Theme& theme);
// The panel floating at the bottom centre, in lyrics or queue mode; none when closed, in karaoke
// mode, with an empty queue or nothing playing.
std::optional<El> side_panel(FrameArena& arena, const app::Playback& music, bool admin, const Theme& theme, float width,
                             float height);
// The header and the rows of the play queue.
El queue_content(FrameArena& arena, const app::Playback& music, const Theme& theme);

// The lyrics panel's content, `width` wide (lyrics mode of the side panel).
El lyrics_panel(FrameArena& arena, const app::Playback& music, bool admin, const Theme& theme, float width);
// The full-window karaoke view; none unless the mode is karaoke with a current entry.
std::optional<El> visualizer(FrameArena& arena, const app::Playback& music, const Theme& theme);

// The layout of the music screen: the mini player goes under the page
// content (none under the karaoke view or before the audio plays), and the
// overlays go onto the screen's stack in this order.
std::optional<El> page_bar(FrameArena& arena, const app::Playback& music, const Theme& theme);
void push_overlays(El& stack, FrameArena& arena, const app::Playback& music, bool admin, const Theme& theme, float width,
                   float height);

}  // namespace views::music
