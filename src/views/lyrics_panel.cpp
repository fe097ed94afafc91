// The lyrics panel of the floating music panel (placeholder until the panel lands).
#include "app/app.hpp"
#include "views/music_views.hpp"

namespace views::music {

El lyrics_panel(FrameArena& arena, const app::App&, const Theme& theme, float width) {
  auto col = El::column(arena).width(Length::fixed(width));
  col.append_child(muted_text(arena, theme, "lyrics"));
  return col;
}

}  // namespace views::music
