#include "views/import_preview_slot.hpp"

namespace views {

El import_preview_slot(FrameArena& arena, const app::App&, const Theme& theme, const api::ImportPreview& preview,
                       float) {
  auto col = El::column(arena).with([](El& e) { e.gap = 0.5f; });
  auto title = El::text(arena, preview.title.empty() ? std::string_view("(untitled)") : std::string_view(preview.title))
                   .height(Length::fixed(1));
  title.bold = true;
  col.append_child(std::move(title));
  auto source = El::text(arena, preview.source).height(Length::fixed(1));
  source.text_color = theme.muted_text;
  col.append_child(std::move(source));
  return col;
}

}  // namespace views
