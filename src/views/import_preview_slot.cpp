/*
 * Looks up the preview's thumbnail among the app's images and builds the card with it, or with a
 * null bitmap while none is ready.
 */
#include "views/import_preview_slot.hpp"

#include "views/import_preview.hpp"

namespace views {

El import_preview_slot(FrameArena& arena, const app::App& app, const Theme& theme, const api::ImportPreview& preview,
                       float) {
  const gfx::bitmap::Bitmap* thumbnail = nullptr;
  if (preview.thumbnail) {
    if (const api::ImageState* s = app.images.get(*preview.thumbnail)) thumbnail = s->ready();
  }
  return import_preview_card(arena, theme, preview, thumbnail);
}

}  // namespace views
