#pragma once
// One record per element the lowering pass records, in lowering order: what
// input dispatch hit-tests and dispatches against until the next rebuild. A
// higher index was painted later and lies on top.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/element/element.hpp"

namespace ui::runtime {

// Node kinds.
namespace node_kind {
inline constexpr std::uint8_t button = 0, toggle = 1, text_field = 2, scroll = 3, canvas = 4, other = 5, text = 6;
}

// Message slots in order.
namespace slot {
inline constexpr std::size_t click = 0, right_click = 1, focus = 2, blur = 3, click_outside = 4;
}

template <class M>
struct NodeCallbacks {
  element::RightClickAtCallback<M> secondary_press;
  element::TextChangeCallback<M> text_change;
  element::KeyEventCallback<M> event_handler;
  element::FileDropCallback<M> file_drop;
  element::ValueCallback<M> value;
  element::DropCallback<M> drop;
  element::WheelCallback<M> wheel;
  element::ViewportCallback<M> scroll_report;
};

template <class M>
struct LayoutNode {
  std::optional<std::uint64_t> drag_payload;
  std::vector<std::pair<element::KeyChord, M>> key_bindings;
  std::string text;  // a text field's real text
  std::array<std::optional<M>, 5> messages;
  std::uint64_t id = 0;
  gfx::Rect rect;  // visible rectangle
  NodeCallbacks<M> callbacks;
  std::pair<std::uint64_t, std::uint64_t> field_window{0, 0};
  std::int32_t layer = 0;
  std::array<float, 2> sizes{};
  std::uint16_t font = 0;
  std::uint8_t on_all_layers = 0;
  std::uint8_t focusable_registered = 0;
  std::uint8_t focusable = 0;
  std::uint8_t multiline = 0;
  std::uint8_t field_flag = 0;
  std::array<std::uint8_t, 2> handler_flags{0, 255};  // blur flag (1 Escape), cursor code (255 none)
  std::uint8_t scroll_flag = 0;
  std::uint8_t node_kind = node_kind::other;
  std::uint32_t mask = element::no_mask;  // a text field's mask character, or none
};

struct FocusEntry {
  std::uint64_t id = 0;
  std::int32_t layer = 0;
  friend bool operator==(const FocusEntry&, const FocusEntry&) = default;
};

}  // namespace ui::runtime
