// The full-window karaoke view (placeholder until the view lands).
#include "app/app.hpp"
#include "views/music_views.hpp"

namespace views::music {

std::optional<El> visualizer(FrameArena&, const app::App&, const Theme&) { return std::nullopt; }

}  // namespace views::music
