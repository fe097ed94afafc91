#pragma once
// The administration page (administrators only) and its import section.
#include "app/app.hpp"
#include "views/shared.hpp"

namespace views {

El admin_page(FrameArena& arena, const app::App& app, float width, const Theme& theme);

// The import section: the link, its preview, the metadata form and the running import.
El import_page(FrameArena& arena, const app::App& app, float width, const Theme& theme);
// A captioned field of the import form that offers title suggestions while
// typed into; the list shows under the one field that owns it.
El import_autocomplete_field(FrameArena& arena, const app::App& app, const Theme& theme, app::ImportField field,
                             std::string_view caption, std::string_view placeholder);
// A caption 9 wide and a text input, 26 wide unless told.
El labelled_input(FrameArena& arena, const Theme& theme, std::string_view caption, std::string_view value,
                  ui::element::TextChangeCallback<app::Msg> on_change, std::string_view id,
                  std::string_view placeholder, float input_width = 26);

}  // namespace views
