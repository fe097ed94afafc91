#pragma once
// The window-chrome requests a click can make. Window buttons are elements
// whose message type is this byte: their click slot is the window-action
// slot, and the application maps it into its own message.
#include <cstdint>
#include <optional>

#include "gfx/input/input.hpp"

namespace ui::element {

enum class WindowAction : std::uint8_t {
  Drag = 0,      // move the window with the pointer
  Minimize = 1,
  Maximize = 2,  // leave full screen, else toggle maximised
  Close = 3,
};

// The window request an action asks of the driver; none for Close, which
// ends the run instead.
constexpr std::optional<gfx::input::WindowRequest> window_request(WindowAction a) noexcept {
  using R = gfx::input::WindowRequest;
  switch (a) {
    case WindowAction::Drag: return R::plain(R::Drag);
    case WindowAction::Minimize: return R::plain(R::Minimize);
    case WindowAction::Maximize: return R::plain(R::ToggleMaximize);
    case WindowAction::Close: break;
  }
  return std::nullopt;
}

}  // namespace ui::element

namespace ui {
using element::WindowAction;
}
