#pragma once
// Key chords, the search for the binding a chord triggers, and focus
// traversal over the frame's focus order.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gfx/input/input.hpp"
#include "ui/element/element.hpp"
#include "ui/runtime/layout_node.hpp"

namespace ui::runtime::keys {

using element::KeyChord;

namespace chord_kind {
inline constexpr std::uint8_t named = 0, character = 1, ctrl_character = 2, alt_character = 3, alt_named = 4,
                              shift_named = 5;
}

// Kinds equal; named kinds compare the key code (and the function-key number
// for code 14), character kinds the character.
constexpr bool matches(const KeyChord& a, const KeyChord& b) noexcept {
  if (a.bytes[0] != b.bytes[0]) return false;
  const std::uint8_t k = a.bytes[0];
  if (k == chord_kind::named || k == chord_kind::alt_named || k == chord_kind::shift_named) {
    if (a.bytes[1] != b.bytes[1]) return false;
    return a.bytes[1] != element::key::function || a.bytes[2] == b.bytes[2];
  }
  for (std::size_t i = 4; i < 8; ++i)
    if (a.bytes[i] != b.bytes[i]) return false;
  return true;
}

constexpr KeyChord named_chord(std::uint8_t kind, gfx::input::Key key, std::uint8_t number) noexcept {
  return KeyChord::named(gfx::input::key_code(key), number, kind);
}

// The largest layer, compared unsigned, among nodes not on all layers.
template <class M>
std::int32_t active_layer(std::span<const LayoutNode<M>> nodes) noexcept {
  std::uint32_t top = 0;
  for (const auto& n : nodes)
    if (n.on_all_layers == 0) top = std::max(top, static_cast<std::uint32_t>(n.layer));
  return static_cast<std::int32_t>(top);
}

template <class M>
bool is_active(const LayoutNode<M>& n, std::int32_t active) noexcept {
  return n.on_all_layers != 0 || n.layer == active;
}

// Moves the focus one step among the entries of the active layer, wrapping;
// from no focus, or a focus outside them, to the first. No entries: unchanged.
void cycle_focus(std::optional<std::uint64_t>& focus, std::span<const FocusEntry> entries, std::int32_t layer,
                 std::int64_t step);

// First binding of the node whose chord matches.
template <class M>
const M* node_binding(const LayoutNode<M>& n, const KeyChord& chord) {
  for (const auto& [c, msg] : n.key_bindings)
    if (matches(c, chord)) return &msg;
  return nullptr;
}

// The topmost binding among the nodes of the active layer that are neither
// focus-only (`focusable`) nor text fields.
template <class M>
const M* find_global_binding(std::span<const LayoutNode<M>> nodes, std::int32_t active, const KeyChord& chord) {
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if (it->layer != active || it->focusable != 0 || it->node_kind == node_kind::text_field) continue;
    if (const M* m = node_binding(*it, chord)) return m;
  }
  return nullptr;
}

// The focused node's binding first, then the global search.
template <class M>
const M* dispatch_binding(const LayoutNode<M>* focused, const KeyChord& chord, std::span<const LayoutNode<M>> nodes,
                          std::int32_t active) {
  if (focused != nullptr)
    if (const M* m = node_binding(*focused, chord)) return m;
  return find_global_binding(nodes, active, chord);
}

}  // namespace ui::runtime::keys
