/*
 * Builds the card for a loaded import preview as a tree of elements: a picture slot first, a
 * column of text lines beside it. Optional parts of the preview add a line only when they are set,
 * while the slot is there in either case. Nothing is fetched or kept here: the caller passes the
 * decoded picture, or null as long as there is none.
 */
#include "app/pages/import/preview.hpp"

#include <fmt/format.h>

namespace views {
namespace {

// Both branches fix the slot at 10.7 by 3, so the text beside it does not move when the picture
// arrives.
El thumbnail_slot(FrameArena& arena, const Theme& theme, const gfx::bitmap::Bitmap* thumbnail) {
  if (thumbnail != nullptr) {
    return El::image(*thumbnail, &arena).width(Length::fixed(10.7f)).height(Length::fixed(3));
  }
  auto slot = El::column(arena).width(Length::fixed(10.7f)).height(Length::fixed(3)).with([&](El& e) {
    e.main_align = ui::element::align_center;
    e.cross_align = ui::element::align_center;
    e.background = theme.surface;
    e.radius = theme.control_radius;
  });
  // A triangle from (5,3) over (19,12) to (5,21), the usual play sign.
  auto icon = El::svg_icon(arena, "M5 3l14 9-14 9V3z", 1.6f);
  icon.text_color = theme.muted_text;
  slot.append_child(std::move(icon).width(Length::fixed(4)).height(Length::fixed(2)));
  return slot;
}

}  // namespace

El import_preview_card(FrameArena& arena, const Theme& theme, const api::ImportPreview& preview,
                       const gfx::bitmap::Bitmap* thumbnail) {
  auto info = El::column(arena).width(Length::fill(1)).with([](El& e) { e.gap = 0.5f; });
  auto title_row = El::row(arena).with([](El& e) {
    e.gap = 1;
    e.cross_align = ui::element::align_center;
  });
  title_row.append_child(line(arena, ellipsize(preview.title, 50), theme.text, true));
  title_row.append_child(status_row(arena, theme, preview.source, 3));
  info.append_child(std::move(title_row));
  if (preview.description) info.append_child(line(arena, ellipsize(*preview.description, 110), theme.muted_text));
  if (preview.channel || preview.duration) {
    std::string facts = preview.channel.value_or("");
    // The separator is added only behind a channel: "Demo Pictures" and "0:03" give "Demo Pictures
    // · 0:03", a duration alone stays "0:03".
    if (preview.duration) facts += (preview.channel ? " · " : "") + *preview.duration;
    info.append_child(line(arena, facts, theme.muted_text));
  }
  if (preview.suggest && preview.suggest->kind) {
    info.append_child(line(arena, fmt::format("auto-detected: {}", *preview.suggest->kind), theme.accent));
  }

  auto row = El::row(arena).with([](El& e) {
    e.gap = 1.5f;
    e.cross_align = ui::element::align_center;
  });
  row.append_child(thumbnail_slot(arena, theme, thumbnail));
  row.append_child(std::move(info));
  auto card = El::column(arena).with([&](El& e) {
    e.background = theme.card;
    e.radius = theme.control_radius;
    e.padding = {1, 2, 1, 2};
    e.gap = 1;
  });
  card.append_child(std::move(row));
  return card;
}

}  // namespace views
