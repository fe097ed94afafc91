#pragma once
// What a front end hands the frame step: the input events of one frame in
// cell units, the viewport, the clock, and a queue through which the frame
// step asks the window for things (cursor shape, text input, a wake time).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/instant.hpp"
#include "gfx/geometry.hpp"

namespace gfx::input {

// ctrl is also set while the logo key is held; super is the logo key alone.
struct Modifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// Named keys; the value is the key code bindings store.
enum class Key : std::uint8_t {
  Enter,
  Tab,
  Backspace,
  Delete,
  Escape,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  F,  // function key, its number 1 to 12 travels beside it
  MediaPlayPause,
  MediaNext,
  MediaPrevious,
  MediaStop,
};

constexpr std::uint8_t key_code(Key k) noexcept { return static_cast<std::uint8_t>(k); }

// One input event. Positions are in cells; a positive wheel dy moves the view
// further down its content.
struct InputEvent {
  struct Char {
    Modifiers mods;
    char32_t ch = 0;
    friend bool operator==(const Char&, const Char&) = default;
  };
  struct Key {
    input::Key key = input::Key::Enter;
    std::uint8_t number = 0;  // 1 to 12 for Key::F, else 0
    Modifiers mods;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct MouseDown {
    Vec2 pos;
    friend bool operator==(const MouseDown&, const MouseDown&) = default;
  };
  struct MouseUp {
    Vec2 pos;
    friend bool operator==(const MouseUp&, const MouseUp&) = default;
  };
  struct MouseMove {
    Vec2 pos;
    friend bool operator==(const MouseMove&, const MouseMove&) = default;
  };
  struct RightClick {
    Vec2 pos;
    friend bool operator==(const RightClick&, const RightClick&) = default;
  };
  struct Scroll {
    std::uint8_t pixels = 0;  // 0 line steps, 1 pixel deltas
    Vec2 pos;
    Vec2 delta;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  struct Pinch {
    double delta = 0;
    friend bool operator==(const Pinch&, const Pinch&) = default;
  };
  // The path's bytes as the window system gives them: native bytes (flag 0)
  // or UTF-16LE code units (flag 1).
  struct FileDropped {
    std::string bytes;
    std::uint8_t wide = 0;
    friend bool operator==(const FileDropped&, const FileDropped&) = default;
    // The path as UTF-8 text; undecodable sequences become U+FFFD.
    [[nodiscard]] std::string text() const;
  };
  // Replaces the focused text field's text; only the runtime handles it.
  struct SetText {
    std::uint64_t caret = 0;
    std::string text;
    friend bool operator==(const SetText&, const SetText&) = default;
  };

  using Value = std::variant<Char, Key, Text, MouseDown, MouseUp, MouseMove, RightClick, Scroll, Pinch, FileDropped,
                             SetText>;
  Value value;

  InputEvent() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, InputEvent>)
  InputEvent(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: implicit from a variant alternative

  [[nodiscard]] std::size_t tag() const noexcept { return value.index(); }
  template <class T>
  [[nodiscard]] const T* get() const noexcept {
    return std::get_if<T>(&value);
  }
  // The pointer position of press, release, move, secondary press and wheel.
  [[nodiscard]] std::optional<Vec2> position() const noexcept;
  // A copy moved by (dx, dy); events without a position are copied unchanged.
  [[nodiscard]] InputEvent translated(float dx, float dy) const;

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// Cursor shapes; an element may carry another code, which is passed through
// and shown by its two lowest bits (3 gives the arrow).
using CursorKind = std::uint8_t;
inline constexpr CursorKind cursor_arrow = 0, cursor_pointer = 1, cursor_text = 2;

// A request from the frame step to the window: a kind with a byte or a time.
struct WindowRequest {
  enum Kind : std::uint8_t {
    Drag,
    Minimize,
    ToggleMaximize,
    ToggleFullscreen,
    SetCursor,
    AllowIme,
    KeepAwake,
    Animating,
    WakeAt,
  };
  Kind kind = Drag;
  std::uint8_t arg = 0;  // SetCursor, AllowIme, KeepAwake, Animating
  base::Instant time{};  // WakeAt: on the frame clock

  static constexpr WindowRequest plain(Kind k) noexcept { return {k, 0, {}}; }
  static constexpr WindowRequest set_cursor(CursorKind c) noexcept { return {SetCursor, c, {}}; }
  static constexpr WindowRequest allow_ime(bool on) noexcept {
    return {AllowIme, static_cast<std::uint8_t>(on), {}};
  }
  static constexpr WindowRequest keep_awake(bool on) noexcept {
    return {KeepAwake, static_cast<std::uint8_t>(on), {}};
  }
  static constexpr WindowRequest animating(bool on) noexcept {
    return {Animating, static_cast<std::uint8_t>(on), {}};
  }
  static constexpr WindowRequest wake_at(base::Instant t) noexcept { return {WakeAt, 0, t}; }

  // Kinds with a byte compare it, WakeAt compares its time, the others
  // compare by kind alone.
  friend bool operator==(const WindowRequest& a, const WindowRequest& b) noexcept {
    if (a.kind != b.kind) return false;
    if (a.kind >= SetCursor && a.kind <= Animating) return a.arg == b.arg;
    if (a.kind == WakeAt) return a.time == b.time;
    return true;
  }
};

inline constexpr std::size_t max_requests = 8;

// Appends the request unless 8 are queued or an equal one is.
void push_request(std::vector<WindowRequest>& requests, const WindowRequest& request);

// Wakes the loop that runs the frame steps; any thread may call it. The
// window loop attaches its own to every frame step's input.
class LoopWake {
public:
  virtual ~LoopWake() = default;
  virtual void wake() const = 0;
};

// The input of one frame step.
struct FrameInput {
  std::vector<WindowRequest> requests;
  std::array<float, 4> insets{};  // left, top, right, bottom in cells
  // The window loop's waker, for whatever must bring the next step sooner
  // than the pacer would from another thread. The application's jobs do not:
  // their results wait for the next paced step. The terminal loop gives none.
  std::shared_ptr<const LoopWake> handle;
  std::vector<InputEvent> events;
  std::array<float, 2> size{};  // viewport in cells
  base::Instant time{};         // on the frame clock
  std::optional<std::array<float, 2>> cell_size;     // pixels per cell; none in the terminal
  std::optional<std::array<float, 2>> frame_timing;  // ms of the last presented frame
  bool focused = true;
  // False while the window is hidden: the step runs the application (input,
  // updates, its tick and timers) without building a frame, and hands back
  // the last scene.
  bool visible = true;

  static FrameInput with_handle(FrameInput input, std::shared_ptr<const LoopWake> handle) {
    input.handle = std::move(handle);
    return input;
  }
};

}  // namespace gfx::input
