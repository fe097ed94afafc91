/*
 * Edits the toast stack in place: push appends a toast without an expiry, since it is given no
 * time, and tick later sets one and drops what has run out.
 */
#include "ui/element/toast.hpp"

#include <algorithm>

namespace ui::element::toast {

void push(ToastStack& stack, ToastKind kind, std::string text) {
  stack.next_id += 1;
  // Tested before the append: with five held, the sixth goes in and the oldest is erased, leaving
  // five.
  const bool full = stack.toasts.size() >= max_toasts;
  stack.toasts.push_back(Toast{std::move(text), std::nullopt, stack.next_id, kind});
  if (full) stack.toasts.erase(stack.toasts.begin());
}

void push_str(ToastStack& stack, ToastKind kind, std::string_view text) { push(stack, kind, std::string(text)); }

void expire(ToastStack& stack, base::Instant now) {
  std::erase_if(stack.toasts, [&](const Toast& t) { return t.expires_at && now >= *t.expires_at; });
}

void tick(ToastStack& stack, base::Instant now) {
  for (Toast& t : stack.toasts)
    if (!t.expires_at) t.expires_at = now + lifetime_s;
  expire(stack, now);
}

void dismiss(ToastStack& stack, std::uint64_t id) {
  std::erase_if(stack.toasts, [&](const Toast& t) { return t.id == id; });
}

}  // namespace ui::element::toast
