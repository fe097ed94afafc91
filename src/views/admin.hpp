#pragma once
// The administration page (administrators only).
#include "app/app.hpp"
#include "views/shared.hpp"

namespace views {

El admin_page(FrameArena& arena, const app::App& app, float width, const Theme& theme);

}  // namespace views
