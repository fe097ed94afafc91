#pragma once
// Where the import form shows a resolved link's preview; the video-site
// import fills it with its preview card.
#include "app/app.hpp"
#include "views/shared.hpp"

namespace views {

El import_preview_slot(FrameArena& arena, const app::App& app, const Theme& theme, const api::ImportPreview& preview,
                       float width);

}  // namespace views
