#include "gfx/tui/decode.hpp"

#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace gfx::tui {

namespace {

using input::InputEvent;
using input::Key;
using input::Modifiers;
using Kind = Decoded::Kind;

Decoded event(std::size_t used, InputEvent e) { return {Kind::Event, used, std::move(e)}; }
Decoded ignored(std::size_t used) { return {Kind::Ignored, used, std::nullopt}; }
Decoded incomplete() { return {}; }

// xterm modifier parameter: 1 + bits (shift 1, alt 2, ctrl 4, super 8; hyper
// and meta above are ignored).
Modifiers modifiers_of(unsigned param) {
  const unsigned bits = param > 0 ? param - 1 : 0;
  return {(bits & 4) != 0, (bits & 2) != 0, (bits & 1) != 0, (bits & 8) != 0};
}

Decoded named(std::size_t used, Key key, Modifiers mods, std::uint8_t number = 0) {
  return event(used, InputEvent::Key{key, number, mods});
}

// A character key, after the terminal's C0 folding: Ctrl+letter arrives as
// 0x01..0x1A, Alt as an ESC prefix.
Decoded char_key(std::size_t used, char32_t c, Modifiers mods) {
  if (c == 3 || ((c == U'c') && mods.ctrl)) return {Kind::CtrlC, used, std::nullopt};
  switch (c) {
    case 0: return ignored(used);  // Ctrl+Space: the null key
    case '\r':
    case '\n': return named(used, Key::Enter, mods);
    case '\t': return named(used, Key::Tab, mods);
    case 0x7F:
    case 0x08: return named(used, Key::Backspace, mods);
    case 0x1B: return named(used, Key::Escape, mods);
    default: break;
  }
  if (c >= 1 && c <= 26) {
    mods.ctrl = true;
    return event(used, InputEvent::Char{mods, static_cast<char32_t>(U'a' + c - 1)});
  }
  if (c >= 0x1C && c <= 0x1F) {
    mods.ctrl = true;
    return event(used, InputEvent::Char{mods, static_cast<char32_t>(U'4' + c - 0x1C)});
  }
  return event(used, InputEvent::Char{mods, c});
}

std::optional<Key> tilde_key(unsigned n, std::uint8_t& fnum) {
  switch (n) {
    case 1:
    case 7: return Key::Home;
    case 2: return Key::Insert;
    case 3: return Key::Delete;
    case 4:
    case 8: return Key::End;
    case 5: return Key::PageUp;
    case 6: return Key::PageDown;
    default: break;
  }
  static constexpr unsigned codes[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24,
                                       25, 26, 28, 29, 31, 32, 33, 34};
  for (std::uint8_t k = 0; k < std::size(codes); ++k) {
    if (codes[k] == n) {
      fnum = static_cast<std::uint8_t>(k + 1);
      return Key::F;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<Key, std::uint8_t>> letter_key(char f) {
  switch (f) {
    case 'A': return std::pair{Key::Up, std::uint8_t{0}};
    case 'B': return std::pair{Key::Down, std::uint8_t{0}};
    case 'C': return std::pair{Key::Right, std::uint8_t{0}};
    case 'D': return std::pair{Key::Left, std::uint8_t{0}};
    case 'H': return std::pair{Key::Home, std::uint8_t{0}};
    case 'F': return std::pair{Key::End, std::uint8_t{0}};
    case 'P': return std::pair{Key::F, std::uint8_t{1}};
    case 'Q': return std::pair{Key::F, std::uint8_t{2}};
    case 'R': return std::pair{Key::F, std::uint8_t{3}};
    case 'S': return std::pair{Key::F, std::uint8_t{4}};
    default: return std::nullopt;
  }
}

// SGR mouse report: button code, 1-based column and row, press (M) or
// release (m).
Decoded mouse(std::size_t used, const std::vector<unsigned>& p, char final_byte) {
  if (p.size() < 3 || p[1] == 0 || p[2] == 0) return ignored(used);
  const unsigned b = p[0];
  const Vec2 pos{static_cast<float>(p[1] - 1), static_cast<float>(p[2] - 1)};
  const bool shift = (b & 4) != 0;
  if (b & 64) {
    if (final_byte != 'M') return ignored(used);
    Vec2 d{};
    switch (b & 3) {
      case 0: d = shift ? Vec2{-1, 0} : Vec2{0, -1}; break;
      case 1: d = shift ? Vec2{1, 0} : Vec2{0, 1}; break;
      case 2: d = {-1, 0}; break;
      default: d = {1, 0}; break;
    }
    return event(used, InputEvent::Scroll{0, pos, d});
  }
  const unsigned button = b & 3;
  if (b & 32) {  // motion, with the button held (3: none)
    if (button == 0 || button == 3) return event(used, InputEvent::MouseMove{pos});
    return ignored(used);
  }
  if (final_byte == 'm') return button == 0 ? event(used, InputEvent::MouseUp{pos}) : ignored(used);
  if (button == 0) return event(used, InputEvent::MouseDown{pos});
  if (button == 2) return event(used, InputEvent::RightClick{pos});
  return ignored(used);
}

Decoded paste(std::string_view bytes, std::size_t start, bool final) {
  static constexpr std::string_view end_marker = "\x1b[201~";
  const std::size_t end = bytes.find(end_marker, start);
  if (end == std::string_view::npos && !final) return incomplete();
  const std::string_view body = bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  std::string text;
  std::size_t chars = 0, i = 0;
  while (i < body.size() && chars < max_paste_chars) {
    base::utf8::append(text, base::utf8::next(body, i));
    ++chars;
  }
  const std::size_t used = end == std::string_view::npos ? bytes.size() : end + end_marker.size();
  return event(used, InputEvent::Text{std::move(text)});
}

// CSI sequences; `start` is the index just after "ESC [".
Decoded csi(std::string_view bytes, std::size_t start, bool final, Modifiers alt) {
  std::size_t i = start;
  const bool sgr_mouse = i < bytes.size() && bytes[i] == '<';
  if (sgr_mouse) ++i;
  std::vector<unsigned> params{0};
  std::vector<unsigned> sub;  // sub-parameters of the second parameter (CSI u event type)
  bool in_sub = false;
  for (; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c >= '0' && c <= '9') {
      unsigned& v = in_sub ? sub.back() : params.back();
      if (v < 100000) v = v * 10 + static_cast<unsigned>(c - '0');
    } else if (c == ';') {
      params.push_back(0);
      in_sub = false;
    } else if (c == ':') {
      sub.push_back(0);
      in_sub = true;
    } else if (c >= 0x40 && c <= 0x7E) {
      break;
    } else if (c < 0x20 || c > 0x3F) {
      return ignored(i);  // malformed: drop what was read
    }
  }
  if (i >= bytes.size()) return final ? ignored(bytes.size()) : incomplete();
  const char f = bytes[i];
  const std::size_t used = i + 1;
  if (sgr_mouse) return (f == 'M' || f == 'm') ? mouse(used, params, f) : ignored(used);
  Modifiers mods = params.size() > 1 ? modifiers_of(params[1]) : Modifiers{};
  mods.alt = mods.alt || alt.alt;
  if (f == '~') {
    if (params[0] == 200) return paste(bytes, used, final);
    std::uint8_t fnum = 0;
    if (auto k = tilde_key(params[0], fnum)) return named(used, *k, mods, fnum);
    return ignored(used);
  }
  if (f == 'Z') {
    mods.shift = true;
    return named(used, Key::Tab, mods);
  }
  if (f == 'u') {
    // CSI code ; mods[:event] u — event 3 is a release.
    if (!sub.empty() && sub.back() == 3) return ignored(used);
    const unsigned code = params[0];
    // Lock, media and lone modifier keys come as private-use code points.
    const bool private_key = code >= 0xE000 && code <= 0xF8FF;
    if (private_key || code == 0 || code > 0x10FFFF) return ignored(used);
    return char_key(used, static_cast<char32_t>(code), mods);
  }
  if (auto k = letter_key(f)) return named(used, k->first, mods, k->second);
  return ignored(used);  // focus in/out and anything else
}

}  // namespace

Decoded decode_input(std::string_view bytes, bool final) {
  if (bytes.empty()) return incomplete();
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 == 0x1B) {
    if (bytes.size() == 1) return final ? named(1, Key::Escape, {}) : incomplete();
    const char b1 = bytes[1];
    if (b1 == '[' && bytes.size() > 2 && bytes[2] == 'M') {
      // Legacy mouse report: three bytes of button, column and row, each + 32,
      // from terminals without SGR reports. A release does not say which button.
      if (bytes.size() < 6) return final ? ignored(bytes.size()) : incomplete();
      auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
      if (at(3) < 32 || at(4) <= 32 || at(5) <= 32) return ignored(6);
      const unsigned b = at(3) - 32;
      const bool release = (b & 3) == 3 && (b & (32 | 64)) == 0;
      return mouse(6, {release ? (b & ~3u) : b, at(4) - 32, at(5) - 32}, release ? 'm' : 'M');
    }
    if (b1 == '[') return csi(bytes, 2, final, {});
    if (b1 == 'O') {
      if (bytes.size() < 3) return final ? ignored(2) : incomplete();
      if (auto k = letter_key(bytes[2])) return named(3, k->first, {}, k->second);
      return ignored(3);
    }
    if (b1 == 0x1B) {
      // ESC ESC [ ... : Alt with a special key in some terminals. Mouse reports
      // and pastes never come that way (Alt travels in the button code), so an
      // Escape followed at once by one of them is the Escape key on its own.
      if (bytes.size() > 2 && bytes[2] == '[') {
        if (bytes.size() < 4) return final ? named(1, Key::Escape, {}) : incomplete();
        if (bytes[3] == '<' || bytes[3] == 'M' || bytes.substr(3).starts_with("200~")) return named(1, Key::Escape, {});
        return csi(bytes, 3, final, Modifiers{false, true, false, false});
      }
      return named(1, Key::Escape, {});
    }
    // Alt + key.
    Decoded d = decode_input(bytes.substr(1), final);
    if (d.kind == Kind::Incomplete) return d;
    d.used += 1;
    if (d.event) {
      if (auto* c = std::get_if<InputEvent::Char>(&d.event->value)) c->mods.alt = true;
      if (auto* k = std::get_if<InputEvent::Key>(&d.event->value)) k->mods.alt = true;
    }
    return d;
  }
  if (b0 < 0x80) return char_key(1, b0, {});
  // A UTF-8 character; wait for the rest of a cut sequence.
  const std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  if (bytes.size() < len && !final) return incomplete();
  std::size_t i = 0;
  const char32_t c = base::utf8::next(bytes, i);
  return char_key(i, c, {});
}

}  // namespace gfx::tui
