#pragma once
// The administration page's import section.
#include "app/app.hpp"
#include "views/admin_parts.hpp"
#include "views/shared.hpp"

namespace views {

// The administration page as the shell shows it (app_view.cpp): the App's
// page, its upload jobs and, under its tab, the import section.
El admin_page(FrameArena& arena, const app::App& app, float width, const Theme& theme);

// The import section: the link, its preview, the metadata form and the running import.
El import_page(FrameArena& arena, const app::App& app, float width, const Theme& theme);
// A captioned field of the import form that offers title suggestions while
// typed into; the list shows under the one field that owns it.
El import_autocomplete_field(FrameArena& arena, const app::App& app, const Theme& theme, app::ImportField field,
                             std::string_view caption, std::string_view placeholder);

}  // namespace views
