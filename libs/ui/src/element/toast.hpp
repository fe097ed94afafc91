#pragma once
// The toast stack: at most five short notices, oldest first. A toast gets its
// expiry (five seconds) on the first tick after its push.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/instant.hpp"
#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"

namespace ui::element::toast {

enum class ToastKind : std::uint8_t { Info = 0, Success = 1, Error = 2 };

struct Toast {
  std::string text;
  std::optional<base::Instant> expires_at;
  std::uint64_t id = 0;
  ToastKind kind = ToastKind::Info;
};

struct ToastStack {
  std::vector<Toast> toasts;  // oldest first
  std::uint64_t next_id = 0;
};

inline constexpr std::size_t max_toasts = 5;
inline constexpr float lifetime_s = 5.0f;

void push(ToastStack& stack, ToastKind kind, std::string text);
void push_str(ToastStack& stack, ToastKind kind, std::string_view text);
// Removes every toast whose expiry is not after now.
void expire(ToastStack& stack, base::Instant now);
// Gives every toast without an expiry now + 5, then expires.
void tick(ToastStack& stack, base::Instant now);
void dismiss(ToastStack& stack, std::uint64_t id);

// The toast column for the view: a non-blocking column, end-aligned on both
// axes, one row per toast in stack order. `row(arena, theme, toast)` builds
// one toast's look (the component library's toast view). Nothing when empty.
template <class M, class RowFn>
std::optional<Element<M>> column(const ToastStack& stack, FrameArena& arena, const runtime::Theme& theme,
                                 RowFn&& row) {
  if (stack.toasts.empty()) return std::nullopt;
  auto col = Element<M>::column(arena);
  col.gap = 1.0f;
  col.padding = {1.0f, 1.0f, 1.0f, 1.0f};
  col.main_align = align_end;
  col.cross_align = align_end;
  col.non_blocking = true;
  std::vector<Element<M>> rows;
  rows.reserve(stack.toasts.size());
  for (const Toast& t : stack.toasts) rows.push_back(row(arena, theme, t));
  return std::move(col).children(rows);
}

}  // namespace ui::element::toast
