#pragma once
// The identify dialog, a layer above the page while it is open.
#include <optional>

#include "app/app.hpp"
#include "views/shared.hpp"

namespace views {

// None while the dialog is closed; width and height are the window's, in layout units.
std::optional<El> identify_dialog(FrameArena& arena, const app::App& app, const Theme& theme, float width, float height);

// The fixed height of the candidate list: min(n × 4.5, max(window height − 14, 9)).
float identify_list_height(std::size_t n, float window_height);

}  // namespace views
