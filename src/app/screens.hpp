#pragma once
// The screens and pages the application view chooses between.
#include <optional>

#include "app/app.hpp"
#include "app/context.hpp"
#include "views/shared.hpp"

namespace views {

El library_screen(FrameArena& arena, const app::App& app, const Theme& theme, float width, float height);
El window_top_bar(FrameArena& arena, const app::App& app, const Theme& theme, float width, bool library);
El player_screen(FrameArena& arena, const app::App& app, float width, float height, const Theme& theme);
// What the shell tells the pages' views on a screen `width` × `height`
// whose pages are `content_width` wide within side margins of `margin`.
app::ViewFacts view_facts(const app::App& app, float width, float height, float content_width, float margin);

El stats_modal(FrameArena& arena, const app::App& app, const Theme& theme, float width);
// `clear_bottom` lifts the toasts above a bar drawn along the bottom edge.
std::optional<El> toast_layer(FrameArena& arena, const app::App& app, const Theme& theme, float clear_bottom = 0);
El window_buttons(FrameArena& arena, const Theme& theme, float size);

}  // namespace views
