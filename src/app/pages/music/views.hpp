#pragma once
// The music page's view: the albums and artists tabs, an artist's albums, an
// album's tracks. It reads the page's state and the few facts of the shell it
// shows (the track that plays among them).

#include "app/context.hpp"
#include "app/pages/music/page.hpp"
#include "views/shared.hpp"

namespace views {

// The library page: reads the posters, whether the user administers the
// server (the "Fix match" button), the enlarged interface and the clock of
// the shell's facts, and ends with the music's bar while a track plays.
El music_page(FrameArena& arena, const app::MusicPage& music, const Theme& theme, const app::ViewFacts& facts);

}  // namespace views
