#pragma once
// The card of a resolved import link: what the link holds before anything
// downloads (title, source, description, channel and length, the guessed kind).
#include "api/records/imports.hpp"
#include "gfx/bitmap.hpp"
#include "views/shared.hpp"

namespace views {

// `thumbnail` is the decoded preview image when the image cache holds it.
El import_preview_card(FrameArena& arena, const Theme& theme, const api::ImportPreview& preview,
                       const gfx::bitmap::Bitmap* thumbnail);

}  // namespace views
