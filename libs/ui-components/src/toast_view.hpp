#pragma once
// How a toast looks: one row per toast with the kind's icon, the wrapped
// text and a close button. The rows are typed by the toast identifier (the
// close button's message), which the application maps into its own message.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ui/element/element.hpp"
#include "ui/element/toast.hpp"
#include "ui/runtime/theme.hpp"

namespace ui::element::toast {

using ToastId = std::uint64_t;
using ToastElement = Element<ToastId>;

inline constexpr std::string_view info_icon = "M12 2A10 10 0 1012 22 10 10 0 0012 2zM12 16v-4M12 8h.01";
inline constexpr std::string_view success_icon = "M22 11.08V12a10 10 0 11-5.93-9.14M22 4L12 14.01l-3-3";
inline constexpr std::string_view error_icon = "M12 2A10 10 0 1012 22 10 10 0 0012 2zM15 9l-6 6M9 9l6 6";
inline constexpr std::string_view close_icon = "M18 6L6 18M6 6l12 12";

// min(characters + 12, 56).
float row_width(std::string_view text);
ToastElement row(FrameArena& arena, const runtime::Theme& theme, const Toast& toast);
std::vector<ToastElement> view(FrameArena& arena, const runtime::Theme& theme, std::span<const Toast> toasts);
// The toast column over the page (bottom right), none for an empty stack.
std::optional<ToastElement> layer(const ToastStack& stack, FrameArena& arena, const runtime::Theme& theme);

}  // namespace ui::element::toast
