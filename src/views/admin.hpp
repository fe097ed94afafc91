#pragma once
// The administration page as the shell shows it.
#include "app/app.hpp"
#include "views/shared.hpp"

namespace views {

// The App's administration page, its upload jobs and, under its tab, the
// import section (app_view.cpp).
El admin_page(FrameArena& arena, const app::App& app, float width, const Theme& theme);

}  // namespace views
