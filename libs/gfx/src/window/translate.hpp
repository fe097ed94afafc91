#pragma once
// Window-system events as the driver sees them, and their translation into
// the runtime's input events in cells. The events are plain values so the
// rules can be checked without a display; the driver builds them from SDL's.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "gfx/geometry.hpp"
#include "gfx/input/input.hpp"

namespace gfx::window {

// Named keys the window system reports, by their key-value names.
enum class NamedKey : std::uint8_t {
  Enter, Tab, Space, ArrowUp, ArrowDown, ArrowLeft, ArrowRight, Home, End, PageUp, PageDown, Backspace, Delete,
  Insert, Escape, BrowserBack, GoBack, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13,
  MediaPlay, MediaPause, MediaPlayPause, MediaTrackNext, MediaTrackPrevious, MediaStop,
  Shift, Control, Alt, Super, Other,
};

struct WindowEvent {
  struct PointerMoved { double x = 0, y = 0; };  // physical pixels
  struct PointerLeft {};
  struct MouseButton { std::uint8_t button = 1; bool pressed = true; };  // 1 left, 2 middle, 3 right
  struct WheelLines { float x = 0, y = 0; };  // y > 0 away from the user, x > 0 to the left
  struct WheelPixels { double x = 0, y = 0; };
  enum class TouchPhase : std::uint8_t { Started, Moved, Ended, Cancelled };
  struct Touch { double x = 0, y = 0; TouchPhase phase = TouchPhase::Started; };
  struct Pinch { double delta = 0; };
  struct FileDropped { std::string bytes; std::uint8_t wide = 0; };
  struct ModifiersChanged { bool ctrl = false, alt = false, shift = false, logo = false; };
  struct ImeToggled {};                       // composition switched on or off
  struct ImePreedit { std::string text; };   // composition text changed
  // Text that a key produced or that a composition committed.
  struct TextInput { std::string text; };
  // A key: either a named key, or a character key with the character it
  // gives without modifiers (0 for a dead or unidentified key).
  struct Key {
    bool pressed = true;
    bool repeat = false;
    bool named = false;
    NamedKey name = NamedKey::Other;
    char32_t unmodified = 0;
  };
  struct Other {};

  using Value = std::variant<PointerMoved, PointerLeft, MouseButton, WheelLines, WheelPixels, Touch, Pinch,
                             FileDropped, ModifiersChanged, ImeToggled, ImePreedit, TextInput, Key, Other>;
  Value value;
};

// State the translation keeps between events.
struct TranslateState {
  Vec2 cursor_pos{0, 0};
  input::Modifiers mods;
  bool ime_composing = false;
  // A key press whose text follows as TextInput: await it (with the key's
  // modifiers), or swallow it when the key already gave its characters.
  enum class Text : std::uint8_t { Idle, Await, Swallow } text = Text::Idle;
  input::Modifiers text_mods;
};

// Appends the input events of one window event at scale s = zoom / 4.
void translate_window_event(const WindowEvent& event, std::vector<input::InputEvent>& pending, TranslateState& state,
                            float scale);

}  // namespace gfx::window
