#pragma once
// Terminal input bytes (xterm keys, SGR mouse reports, bracketed paste,
// CSI u keys) into the runtime's input events.
#include <cstddef>
#include <optional>
#include <string_view>

#include "gfx/input/input.hpp"

namespace gfx::tui {

// Pasted text is cut to this many characters.
inline constexpr std::size_t max_paste_chars = 1u << 20;

struct Decoded {
  enum class Kind : std::uint8_t {
    Incomplete,  // more bytes are needed; nothing consumed
    Ignored,     // an input that gives no event (release, focus, middle button ...)
    Event,
    CtrlC,  // ends the loop
  };
  Kind kind = Kind::Incomplete;
  std::size_t used = 0;  // bytes consumed
  std::optional<input::InputEvent> event;
};

// Decodes the first input at the start of `bytes`. With `final` set no more
// bytes are on their way, so a lone ESC is the Escape key and a cut sequence
// is dropped instead of waited for.
Decoded decode_input(std::string_view bytes, bool final);

}  // namespace gfx::tui
