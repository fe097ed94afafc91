/*
 * Converts window events into the runtime's input events and appends them to a pending list.
 * Pointer positions become cell coordinates, and the last one is remembered because button and
 * wheel events carry none of their own. A key press and the text it produces arrive as two events,
 * so the press records whether that text should be sent, dropped or treated as coming from an
 * input method. Events must therefore be passed in the order they arrived, with the same state
 * object each time.
 */
#include "gfx/window/translate.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace gfx::window {

namespace {

using input::InputEvent;
using input::Key;

// A cell is 8 by 16 pixels at scale 1. At scale 2 the pixel (160, 160) becomes cell (10, 5).
// Fractions are kept, and s must not be zero.
Vec2 to_cells(double x, double y, float s) {
  return {static_cast<float>(x) / (8.0f * s), static_cast<float>(y) / (16.0f * s)};
}

// GCC 12 takes the other alternatives of the moved event for uninitialized.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// One event per decoded code point, so a text of several characters becomes several Char events
// with the same modifiers.
void push_chars(std::vector<InputEvent>& pending, std::string_view text, input::Modifiers mods) {
  for (const std::uint32_t c : base::utf8::decode(text)) pending.push_back(InputEvent::Char{mods, c});
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif

// A named key as the runtime's key, or a character for Space; false for keys
// the runtime has no use for.
bool named_key(NamedKey k, std::vector<InputEvent>& pending, input::Modifiers mods) {
  // The number stays 0 except for function keys, which share one key code.
  auto key = [&](Key code, std::uint8_t number = 0) { pending.push_back(InputEvent::Key{code, number, mods}); };
  switch (k) {
    case NamedKey::Enter: key(Key::Enter); return true;
    case NamedKey::Tab: key(Key::Tab); return true;
    case NamedKey::Space: pending.push_back(InputEvent::Char{mods, U' '}); return true;
    case NamedKey::ArrowUp: key(Key::Up); return true;
    case NamedKey::ArrowDown: key(Key::Down); return true;
    case NamedKey::ArrowLeft: key(Key::Left); return true;
    case NamedKey::ArrowRight: key(Key::Right); return true;
    case NamedKey::Home: key(Key::Home); return true;
    case NamedKey::End: key(Key::End); return true;
    case NamedKey::PageUp: key(Key::PageUp); return true;
    case NamedKey::PageDown: key(Key::PageDown); return true;
    case NamedKey::Backspace: key(Key::Backspace); return true;
    case NamedKey::Delete: key(Key::Delete); return true;
    case NamedKey::Insert: key(Key::Insert); return true;
    // The back keys act as Escape.
    case NamedKey::Escape:
    case NamedKey::BrowserBack:
    case NamedKey::GoBack: key(Key::Escape); return true;
    case NamedKey::MediaPlay:
    case NamedKey::MediaPause:
    case NamedKey::MediaPlayPause: key(Key::MediaPlayPause); return true;
    case NamedKey::MediaTrackNext: key(Key::MediaNext); return true;
    case NamedKey::MediaTrackPrevious: key(Key::MediaPrevious); return true;
    case NamedKey::MediaStop: key(Key::MediaStop); return true;
    default: break;
  }
  // Relies on F1 to F12 being consecutive in the enum: F5 gives 4 + 1 = 5.
  if (k >= NamedKey::F1 && k <= NamedKey::F12) {
    key(Key::F, static_cast<std::uint8_t>(static_cast<int>(k) - static_cast<int>(NamedKey::F1) + 1));
    return true;
  }
  return false;
}

}  // namespace

void translate_window_event(const WindowEvent& event, std::vector<InputEvent>& pending, TranslateState& st,
                            float s) {
  using E = WindowEvent;
  // A key's text arrives right after the key itself.
  if (!std::holds_alternative<E::TextInput>(event.value) && !std::holds_alternative<E::Key>(event.value))
    st.text = TranslateState::Text::Idle;

  if (const auto* m = std::get_if<E::PointerMoved>(&event.value)) {
    st.cursor_pos = to_cells(m->x, m->y, s);
    if (std::getenv("GFX_DEBUG_HOVER") != nullptr) {
      const std::string line = fmt::format("hover: pointer moved -> InputEvent::MouseMove at Vec2 {{ x: {}, y: {} }}\n",
                                           st.cursor_pos.x, st.cursor_pos.y);
      std::fputs(line.c_str(), stderr);
    }
    pending.push_back(InputEvent::MouseMove{st.cursor_pos});
  } else if (std::holds_alternative<E::PointerLeft>(event.value)) {
    // A position outside the grid, so that nothing stays under the pointer. It also remains the
    // position for later button and wheel events until the pointer moves again.
    st.cursor_pos = {-1, -1};
    pending.push_back(InputEvent::MouseMove{st.cursor_pos});
  } else if (const auto* b = std::get_if<E::MouseButton>(&event.value)) {
    if (b->button == 1) {
      if (b->pressed) pending.push_back(InputEvent::MouseDown{st.cursor_pos});
      else pending.push_back(InputEvent::MouseUp{st.cursor_pos});
    } else if (b->button == 3 && b->pressed) {
      // Sent on the press; releasing the right button sends nothing.
      pending.push_back(InputEvent::RightClick{st.cursor_pos});
    }
  } else if (std::holds_alternative<E::WheelLines>(event.value) ||
             std::holds_alternative<E::WheelPixels>(event.value)) {
    InputEvent::Scroll sc;
    sc.pos = st.cursor_pos;
    if (const auto* w = std::get_if<E::WheelLines>(&event.value)) {
      sc.pixels = 0;
      // One wheel line counts as three cells, with the sign reversed: y = 1 gives a delta of -3.
      sc.delta = {-3.0f * w->x, -3.0f * w->y};
    } else {
      const auto& p = std::get<E::WheelPixels>(event.value);
      sc.pixels = 1;
      // Pixel distances are converted to cells like positions, also with the sign reversed: y = 32
      // at scale 1 gives -2.
      sc.delta = {-static_cast<float>(p.x) / (8.0f * s), -static_cast<float>(p.y) / (16.0f * s)};
    }
    // Shift turns a purely vertical scroll into a horizontal one. A scroll that already has a
    // horizontal part is left as it is.
    if (sc.delta.x == 0 && st.mods.shift) sc.delta = {sc.delta.y, 0};
    pending.push_back(sc);
  } else if (const auto* t = std::get_if<E::Touch>(&event.value)) {
    // Touch shares the mouse's position, so a tap reads as a press and release there and later
    // wheel events use the same spot.
    st.cursor_pos = to_cells(t->x, t->y, s);
    switch (t->phase) {
      case E::TouchPhase::Started: pending.push_back(InputEvent::MouseDown{st.cursor_pos}); break;
      case E::TouchPhase::Moved: pending.push_back(InputEvent::MouseMove{st.cursor_pos}); break;
      // Every phase other than start and move ends the press, so a touch that does not finish
      // normally still releases it.
      default: pending.push_back(InputEvent::MouseUp{st.cursor_pos}); break;
    }
  } else if (const auto* p = std::get_if<E::Pinch>(&event.value)) {
    pending.push_back(InputEvent::Pinch{p->delta});
  } else if (const auto* f = std::get_if<E::FileDropped>(&event.value)) {
    pending.push_back(InputEvent::FileDropped{f->bytes, f->wide});
  } else if (const auto* m = std::get_if<E::ModifiersChanged>(&event.value)) {
    // The logo key also counts as Ctrl, so shortcuts work with either; the last flag still tells
    // them apart.
    st.mods = {m->ctrl || m->logo, m->alt, m->shift, m->logo};
  } else if (std::holds_alternative<E::ImeToggled>(event.value)) {
    st.ime_composing = false;
  } else if (const auto* pe = std::get_if<E::ImePreedit>(&event.value)) {
    // An empty preedit means nothing is being composed any more, so key presses count again.
    st.ime_composing = !pe->text.empty();
  } else if (const auto* ti = std::get_if<E::TextInput>(&event.value)) {
    // The mode is read and cleared at once, so a key press governs only the first text after it.
    const auto mode = st.text;
    st.text = TranslateState::Text::Idle;
    // The key press has already sent its character; sending the text too would enter it twice.
    if (mode == TranslateState::Text::Swallow) return;
    if (mode == TranslateState::Text::Await) {
      push_chars(pending, ti->text, st.text_mods);
      return;
    }
    // A committed composition.
    st.ime_composing = false;
    // Text that no key announced carries no modifiers, and it is dropped while Alt is held.
    if (!st.mods.alt) push_chars(pending, ti->text, input::Modifiers{});
  } else if (const auto* k = std::get_if<E::Key>(&event.value)) {
    // A new key event cancels the wait for an earlier key that produced no text.
    st.text = TranslateState::Text::Idle;
    // While composing, keys belong to the input method. The state stays Idle, so the committed
    // text takes the path for text without a key.
    if (!k->pressed || st.ime_composing) return;
    if (k->named) {
      // Space has already been sent as a character, so the text " " that follows must be dropped.
      if (named_key(k->name, pending, st.mods) && k->name == NamedKey::Space)
        st.text = TranslateState::Text::Swallow;
      return;
    }
    if (k->unmodified == 0) return;  // dead or unidentified
    if (st.mods.ctrl || st.mods.alt) {
      // Ctrl+C is sent as the plain "c" with its modifiers, since the text produced under Ctrl or
      // Alt may differ from the key.
      pending.push_back(InputEvent::Char{st.mods, k->unmodified});
      st.text = TranslateState::Text::Swallow;
    } else {
      // The text the key produces follows; it carries the key's modifiers.
      st.text = TranslateState::Text::Await;
      // Saved now because the modifiers may have changed by the time the text arrives.
      st.text_mods = st.mods;
    }
  }
}

}  // namespace gfx::window
