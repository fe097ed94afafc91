#include "ui-components/toast_view.hpp"

#include <algorithm>

#include "base/utf8.hpp"

namespace ui::element::toast {

float row_width(std::string_view text) {
  const auto c = static_cast<float>(base::utf8::count(text));
  return std::min(c + 12.0f, 56.0f);
}

ToastElement row(FrameArena& arena, const runtime::Theme& theme, const Toast& t) {
  std::string_view path = info_icon;
  Color colour = theme.accent;
  switch (t.kind) {
    case ToastKind::Info: break;
    case ToastKind::Success:
      path = success_icon;
      colour = theme.success;
      break;
    case ToastKind::Error:
      path = error_icon;
      colour = theme.error;
      break;
  }
  auto icon = ToastElement::svg_icon(arena, path, 1.6f).width(Length::fixed(1)).height(Length::fixed(1));
  icon.text_color = colour;
  auto text = ToastElement::wrapped_text(arena, t.text).width(Length::fill(1));
  text.text_color = theme.text;
  auto close = ToastElement::svg_icon(arena, close_icon, 1.6f)
                   .width(Length::fixed(1))
                   .height(Length::fixed(1))
                   .id(std::string_view("toast-x"), t.id)
                   .on_click(t.id);
  close.text_color = theme.muted_text;

  auto r = ToastElement::row(arena).id(std::string_view("toast"), t.id).width(Length::fixed(row_width(t.text)));
  r.padding = {0.5f, 1.5f, 0.5f, 1.5f};
  r.gap = 1;
  r.cross_align = align_center;
  r.background = theme.surface;
  r.border_color = theme.surface;
  Color shadow = theme.shadow;
  shadow.a *= 0.4f;
  r.shadow = BoxShadow{shadow, 0.5f, 1.5f, 0.0f};
  r.appear_duration = 0.2f;
  r.radius = theme.control_radius;
  return std::move(r).child(std::move(icon)).child(std::move(text)).child(std::move(close));
}

std::vector<ToastElement> view(FrameArena& arena, const runtime::Theme& theme, std::span<const Toast> toasts) {
  std::vector<ToastElement> rows;
  rows.reserve(toasts.size());
  for (const Toast& t : toasts) rows.push_back(row(arena, theme, t));
  return rows;
}

std::optional<ToastElement> layer(const ToastStack& stack, FrameArena& arena, const runtime::Theme& theme) {
  return column<ToastId>(stack, arena, theme, [](FrameArena& a, const runtime::Theme& th, const Toast& t) {
    return row(a, th, t);
  });
}

}  // namespace ui::element::toast
