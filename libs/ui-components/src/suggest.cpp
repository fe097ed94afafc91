/*
 * Builds a text input with a suggestion list from the caller's state and turns typing, focus
 * changes, keys and clicks into messages. The input and the list each run derive on the same state
 * and labels, so the row drawn as highlighted is the one Enter accepts. Nothing changes here when
 * a message is emitted; the effect shows once the caller has updated its state and builds the
 * elements again.
 */
#include "ui-components/suggest.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "gfx/input/input.hpp"

namespace ui::suggest {

namespace key = element::key;

Derived derive(const SuggestState& state, std::size_t count) {
  Derived d;
  // With no suggestions, count - 1 would wrap to the largest value.
  d.last = count == 0 ? 0 : count - 1;
  // The caller's index may be left over from a longer list: 7 with three labels becomes 2.
  d.sel = std::min<std::uint64_t>(state.highlighted, d.last);
  d.active = count > 0 && state.focused && !state.dismissed;
  return d;
}

// While the list is open, Enter and Tab accept the highlighted row and Escape closes it. While it
// is closed, only Enter gives a message, and it submits.
std::optional<SuggestMsg> key_message(const Derived& d, std::uint8_t code) {
  if (d.active) {
    switch (code) {
      case key::enter:
      case key::tab: return SuggestMsg::accept(d.sel);
      case key::escape: return SuggestMsg::dismiss();
      // Up and Down stop at the ends instead of wrapping: with three rows, Down on index 2 stays
      // at 2.
      case key::up: return SuggestMsg::hover(d.sel == 0 ? 0 : d.sel - 1);
      case key::down: return SuggestMsg::hover(std::min(d.sel + 1, d.last));
      default: return std::nullopt;
    }
  }
  if (code == key::enter) return SuggestMsg::submit();
  return std::nullopt;
}

SuggestElement suggestion_rows(FrameArena& arena, const SuggestState& state, const SuggestProps& props) {
  // The key handler below captures this by value, as it runs after this function has returned. It
  // answers for the state the element was built from.
  const Derived d = derive(state, props.labels.size());
  auto input = SuggestElement::text_input(arena, props.text, element::share([](std::string s) {
                                            return SuggestMsg::typed(std::move(s));
                                          }))
                   .id(props.key)
                   .placeholder(props.placeholder)
                   .height(Length::fixed(2))
                   .width(Length::content())
                   .on_focus(SuggestMsg::focus(true))
                   .on_blur(SuggestMsg::focus(false))
                   .on_key_event(element::share([d](const gfx::input::InputEvent& e) -> std::optional<SuggestMsg> {
                     const auto* k = e.get<gfx::input::InputEvent::Key>();
                     // Other input events carry no key and give no message.
                     if (k == nullptr) return std::nullopt;
                     return key_message(d, gfx::input::key_code(k->key));
                   }));
  return input;
}

// Labels of up to 12 characters share the minimum width of 18; a longest label of 20 gives 26.
float dropdown_width(const std::vector<std::string_view>& labels) {
  std::size_t longest = 0;
  for (auto l : labels) longest = std::max(longest, base::utf8::count(l));
  return static_cast<float>(std::max<std::size_t>(longest, 12) + 6);
}

std::optional<SuggestElement> suggest_dropdown_view(FrameArena& arena, const SuggestState& state,
                                                    const SuggestProps& props, float x, float y) {
  const Derived d = derive(state, props.labels.size());
  // The same flag decides how key_message treats Enter, so keys pick rows only while the list is
  // shown.
  if (!d.active) return std::nullopt;
  const auto& theme = props.theme;
  auto list = SuggestElement::column(arena);
  list.padding = {0.5f, 0.5f, 0.5f, 0.5f};
  for (std::uint64_t i = 0; i < props.labels.size(); ++i) {
    auto label = SuggestElement::text(arena, props.labels[i]).height(Length::fixed(1));
    // The index is part of the identifier, which tells the rows under one input key apart.
    auto row = SuggestElement::row(arena)
                   .id(props.key, std::string_view("suggest"), i)
                   .height(Length::fixed(1.5f))
                   .on_click(SuggestMsg::accept(i));
    row.padding = {0, 1, 0, 1};
    row.cross_align = element::align_center;
    row.radius = theme.control_radius;
    // Compares with the clamped index, so a row is marked even when the caller's index is past the
    // end. The styling must come before the label and the row are moved into the list.
    if (i == d.sel) {
      row.background = theme.card;
      label.bold = true;
      label.text_color = theme.accent;
    }
    list.append_child(std::move(row).child(std::move(label)));
  }
  auto panel = SuggestElement::column(arena).width(Length::fixed(dropdown_width(props.labels)));
  panel.background = theme.surface;
  panel.border_color = theme.accent;
  panel.radius = theme.control_radius;
  panel.append_child(std::move(list));

  auto place = SuggestElement::column(arena);
  place.non_blocking = true;
  // Empty elements do the positioning: this one pushes the content down by y, the one in the row
  // below pushes the panel right by x. Negative offsets are treated as 0.
  place.append_child(SuggestElement::empty(&arena).width(Length::fill(1)).height(Length::fixed(std::max(y, 0.0f))));
  place.append_child(SuggestElement::row(arena)
                         .child(SuggestElement::empty(&arena)
                                    .width(Length::fixed(std::max(x, 0.0f)))
                                    .height(Length::fill(1)))
                         .child(std::move(panel))
                         .child(SuggestElement::empty(&arena).width(Length::fill(1)).height(Length::fill(1))));
  return place;
}

SuggestElement suggest_field(FrameArena& arena, const SuggestState& state, const SuggestProps& props) {
  // A stack gives every child its whole area: the column keeps the input at
  // its own height while the list below makes the stack taller.
  auto input = SuggestElement::column(arena).child(
      suggestion_rows(arena, state, props).width(Length::fill(1)).height(Length::fixed(2)));
  auto field = SuggestElement::stack(arena).child(std::move(input));
  // The offset of 2 equals the fixed height of the input above, which puts the list directly below
  // it; change both together. While the list is not active, the call yields no element.
  return std::move(field).child(suggest_dropdown_view(arena, state, props, 0, 2));
}

}  // namespace ui::suggest
