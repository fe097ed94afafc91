#pragma once
// A text field with a drop-down list of suggestions. Stateless: the caller
// owns `SuggestState` and the suggestions, rebuilds the component from them
// and applies the `SuggestMsg`s it emits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/element/element.hpp"
#include "ui/runtime/theme.hpp"

namespace ui::suggest {

struct SuggestState {
  std::uint64_t highlighted = 0;
  bool focused = false;    // the input has the focus; the list may open
  bool dismissed = false;  // closed with Escape
};

struct SuggestProps {
  const runtime::Theme& theme;
  std::string_view key;          // identifier key of the input
  std::string_view text;         // the input's current text
  std::string_view placeholder;
  std::vector<std::string_view> labels;  // one per suggestion, in order
};

struct SuggestMsg {
  enum Kind : std::uint8_t { Text, Focus, Hover, Accept, Dismiss, Submit };
  Kind kind = Submit;
  std::string text;          // Text
  bool flag = false;         // Focus
  std::uint64_t index = 0;   // Hover, Accept

  static SuggestMsg typed(std::string t) { return {Text, std::move(t), false, 0}; }
  static SuggestMsg focus(bool on) { return {Focus, {}, on, 0}; }
  static SuggestMsg hover(std::uint64_t i) { return {Hover, {}, false, i}; }
  static SuggestMsg accept(std::uint64_t i) { return {Accept, {}, false, i}; }
  static SuggestMsg dismiss() { return {Dismiss, {}, false, 0}; }
  static SuggestMsg submit() { return {Submit, {}, false, 0}; }
  friend bool operator==(const SuggestMsg&, const SuggestMsg&) = default;
};

using SuggestElement = Element<SuggestMsg>;

// The values the key handler and the list read.
struct Derived {
  std::uint64_t last = 0;  // n − 1, 0 for no suggestions
  std::uint64_t sel = 0;   // the highlighted index, at most last
  bool active = false;     // suggestions, focus and not dismissed
};
Derived derive(const SuggestState& state, std::size_t count);

// The message a named key gives (codes of the element key table).
std::optional<SuggestMsg> key_message(const Derived& d, std::uint8_t key_code);

// The input element.
SuggestElement suggestion_rows(FrameArena& arena, const SuggestState& state, const SuggestProps& props);
// The drop-down floating at (x, y), none unless the list is active.
std::optional<SuggestElement> suggest_dropdown_view(FrameArena& arena, const SuggestState& state,
                                                    const SuggestProps& props, float x, float y);
// The input with the list opening directly under it.
SuggestElement suggest_field(FrameArena& arena, const SuggestState& state, const SuggestProps& props);

// The panel width: max(longest label, 12) + 6.
float dropdown_width(const std::vector<std::string_view>& labels);

}  // namespace ui::suggest

namespace ui {
using suggest::SuggestMsg;
using suggest::SuggestProps;
using suggest::SuggestState;
using suggest::suggest_dropdown_view;
using suggest::suggest_field;
using suggest::suggestion_rows;
}  // namespace ui
