// Terminal input bytes into input events: keys, mouse reports, paste.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/tui/decode.hpp"

namespace tui_decode_test {

using gfx::Vec2;
using gfx::input::InputEvent;
using gfx::input::Key;
using gfx::input::Modifiers;
using gfx::tui::decode_input;
using gfx::tui::Decoded;
using Kind = Decoded::Kind;

constexpr Modifiers none{};
// The fields are set by position: ctrl, alt, shift, and a fourth that these tests leave false.
constexpr Modifiers shift{false, false, true, false};
constexpr Modifiers ctrl{true, false, false, false};
constexpr Modifiers alt{false, true, false, false};

// An entry holds exactly one input. The event is empty for the kinds Ignored and CtrlC, which
// carry none.
struct Case {
  const char* name;
  // A std::string can hold a zero byte, which the null key entry needs. It is built from a length
  // and a character because a plain literal would end at the zero.
  std::string bytes;
  Kind kind;
  std::optional<InputEvent> event;
};

// In key sequences the modifier parameter is 1 plus shift (1), alt (2) and ctrl (4): 5 is 1 + 4,
// ctrl, and 7 is 1 + 2 + 4, ctrl with alt. A number after a colon tells the kind of key event, 2
// for a repeat and 3 for a release, which is why 5:2 still ends the loop and 5:3 is ignored.
TEST(TuiDecode, BytesBecomeEvents) {
  // Mouse button codes are sums too: 4 is shift, 16 ctrl, 32 motion and 64 the wheel. So 69 is 64
  // + 4 + 1, the wheel turned down with shift, expected as a sideways scroll of {1, 0}. In the
  // legacy form each number has 32 added: in "#%" the bytes are 35 and 37, column 3 and row 5,
  // which become the zero-based position {2, 4}.
  const Case cases[] = {
      {"letter", "a", Kind::Event, InputEvent::Char{none, U'a'}},
      {"utf8 char", "\xc3\xa9", Kind::Event, InputEvent::Char{none, U'\u00e9'}},
      {"ctrl letter", "\x01", Kind::Event, InputEvent::Char{ctrl, U'a'}},
      {"alt letter", "\x1bx", Kind::Event, InputEvent::Char{alt, U'x'}},
      {"enter", "\r", Kind::Event, InputEvent::Key{Key::Enter, 0, none}},
      {"tab", "\t", Kind::Event, InputEvent::Key{Key::Tab, 0, none}},
      {"back-tab", "\x1b[Z", Kind::Event, InputEvent::Key{Key::Tab, 0, shift}},
      {"backspace", "\x7f", Kind::Event, InputEvent::Key{Key::Backspace, 0, none}},
      {"up", "\x1b[A", Kind::Event, InputEvent::Key{Key::Up, 0, none}},
      {"left ss3", "\x1bOD", Kind::Event, InputEvent::Key{Key::Left, 0, none}},
      {"ctrl right", "\x1b[1;5C", Kind::Event, InputEvent::Key{Key::Right, 0, ctrl}},
      {"home", "\x1b[H", Kind::Event, InputEvent::Key{Key::Home, 0, none}},
      {"end tilde", "\x1b[4~", Kind::Event, InputEvent::Key{Key::End, 0, none}},
      {"insert", "\x1b[2~", Kind::Event, InputEvent::Key{Key::Insert, 0, none}},
      {"delete", "\x1b[3~", Kind::Event, InputEvent::Key{Key::Delete, 0, none}},
      {"shift page up", "\x1b[5;2~", Kind::Event, InputEvent::Key{Key::PageUp, 0, shift}},
      {"page down", "\x1b[6~", Kind::Event, InputEvent::Key{Key::PageDown, 0, none}},
      {"f1", "\x1bOP", Kind::Event, InputEvent::Key{Key::F, 1, none}},
      {"f5", "\x1b[15~", Kind::Event, InputEvent::Key{Key::F, 5, none}},
      {"f12", "\x1b[24~", Kind::Event, InputEvent::Key{Key::F, 12, none}},
      {"alt f3", "\x1b[1;3R", Kind::Event, InputEvent::Key{Key::F, 3, alt}},
      {"csi u key", "\x1b[97;5u", Kind::Event, InputEvent::Char{ctrl, U'a'}},
      {"csi u release", "\x1b[97;1:3u", Kind::Ignored, std::nullopt},
      {"csi u ctrl 9", "\x1b[57;5u", Kind::Event, InputEvent::Char{ctrl, U'9'}},
      {"csi u caps lock", "\x1b[57358u", Kind::Ignored, std::nullopt},
      {"csi u left shift alone", "\x1b[57441;2u", Kind::Ignored, std::nullopt},
      {"focus in", "\x1b[I", Kind::Ignored, std::nullopt},
      {"null key", std::string(1, '\0'), Kind::Ignored, std::nullopt},
      {"unknown csi", "\x1b[99x", Kind::Ignored, std::nullopt},
      // Ctrl+C in its forms; upper-case C and a release do not end the loop.
      {"ctrl c byte", "\x03", Kind::CtrlC, std::nullopt},
      {"ctrl alt c", "\x1b\x03", Kind::CtrlC, std::nullopt},
      {"ctrl alt c csi u", "\x1b[99;7u", Kind::CtrlC, std::nullopt},
      {"ctrl upper C", "\x1b[67;5u", Kind::Event, InputEvent::Char{ctrl, U'C'}},
      {"ctrl c release", "\x1b[99;5:3u", Kind::Ignored, std::nullopt},
      {"ctrl c repeat", "\x1b[99;5:2u", Kind::CtrlC, std::nullopt},
      // Mouse: SGR reports, 1-based.
      {"left press", "\x1b[<0;3;5M", Kind::Event, InputEvent::MouseDown{Vec2{2, 4}}},
      {"left release", "\x1b[<0;3;5m", Kind::Event, InputEvent::MouseUp{Vec2{2, 4}}},
      {"right press", "\x1b[<2;1;1M", Kind::Event, InputEvent::RightClick{Vec2{0, 0}}},
      {"middle press", "\x1b[<1;1;1M", Kind::Ignored, std::nullopt},
      {"right release", "\x1b[<2;1;1m", Kind::Ignored, std::nullopt},
      {"move", "\x1b[<35;10;2M", Kind::Event, InputEvent::MouseMove{Vec2{9, 1}}},
      {"left drag", "\x1b[<32;10;2M", Kind::Event, InputEvent::MouseMove{Vec2{9, 1}}},
      {"right drag", "\x1b[<34;10;2M", Kind::Ignored, std::nullopt},
      {"ctrl left press", "\x1b[<16;1;1M", Kind::Event, InputEvent::MouseDown{Vec2{0, 0}}},
      {"wheel up", "\x1b[<64;2;3M", Kind::Event, InputEvent::Scroll{0, Vec2{1, 2}, Vec2{0, -1}}},
      {"wheel down", "\x1b[<65;2;3M", Kind::Event, InputEvent::Scroll{0, Vec2{1, 2}, Vec2{0, 1}}},
      {"shift wheel down", "\x1b[<69;2;3M", Kind::Event, InputEvent::Scroll{0, Vec2{1, 2}, Vec2{1, 0}}},
      {"shift wheel up", "\x1b[<68;2;3M", Kind::Event, InputEvent::Scroll{0, Vec2{1, 2}, Vec2{-1, 0}}},
      {"wheel left", "\x1b[<66;2;3M", Kind::Event, InputEvent::Scroll{0, Vec2{1, 2}, Vec2{-1, 0}}},
      {"wheel right", "\x1b[<67;2;3M", Kind::Event, InputEvent::Scroll{0, Vec2{1, 2}, Vec2{1, 0}}},
      // Legacy reports (button, column, row + 32): press, release, wheel.
      {"legacy press", "\x1b[M #%", Kind::Event, InputEvent::MouseDown{Vec2{2, 4}}},
      {"legacy release", "\x1b[M##%", Kind::Event, InputEvent::MouseUp{Vec2{2, 4}}},
      {"legacy wheel down", "\x1b[Ma#%", Kind::Event, InputEvent::Scroll{0, Vec2{2, 4}, Vec2{0, 1}}},
      {"paste", "\x1b[200~hi \x1b[A\x1b[201~", Kind::Event, InputEvent::Text{"hi \x1b[A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing true says that no more bytes will follow, so the decoder must settle on a result now
    // instead of answering Incomplete.
    const Decoded d = decode_input(c.bytes, true);
    EXPECT_EQ(d.kind, c.kind);
    // Ignored inputs have to be used up whole as well. A caller moves on by this count, and a tail
    // left over from an unknown sequence would be read as typed characters.
    EXPECT_EQ(d.used, c.bytes.size());
    EXPECT_EQ(d.event, c.event);
  }
}

// The cuts fall after a lone ESC, inside a key sequence, inside a mouse report, after two bytes of
// a three-byte character, and in a paste whose end marker has not come. With false as the second
// argument each of them must be held back, since the next read may complete it.
TEST(TuiDecode, CutSequencesWaitForMoreBytes) {
  for (std::string bytes : {"\x1b", "\x1b[", "\x1b[1;5", "\x1b[<0;3", "\xe2\x82", "\x1b[200~partial"}) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(decode_input(bytes, false).kind, Kind::Incomplete);
  }
  // Once nothing more comes, a lone ESC is the Escape key.
  const Decoded esc = decode_input("\x1b", true);
  // The extra parentheses are needed because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces.
  EXPECT_EQ(esc.event, (InputEvent{InputEvent::Key{Key::Escape, 0, none}}));
}

// The buffer holds three inputs of 1, 3 and 9 bytes. Each call must take the first one alone and
// leave the rest for the next call.
TEST(TuiDecode, InputsAreTakenOneAtATime) {
  const std::string bytes = "a\x1b[B\x1b[<0;1;1M";
  std::vector<std::size_t> tags;
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_input(std::string_view(bytes).substr(i), true);
    // A count of zero would make this loop run for ever, so the test stops here instead.
    ASSERT_GT(d.used, 0u);
    i += d.used;
    tags.push_back(d.event->tag());
  }
  // These are the tags of Char, Key and MouseDown, in the order of the bytes.
  EXPECT_EQ(tags, (std::vector<std::size_t>{0, 1, 3}));
}

// Escape read together with what came right after it: a mouse report or a
// paste keeps both inputs; an ESC-prefixed key is Alt with that key.
TEST(TuiDecode, EscapeRightBeforeAnotherInputKeepsBoth) {
  const InputEvent escape = InputEvent::Key{Key::Escape, 0, none};
  // Unlike Case, a Run may hold several inputs, and the list gives all the events expected from
  // them in order.
  struct Run {
    const char* name;
    std::string bytes;
    std::vector<InputEvent> events;
  };
  // What follows the first ESC decides the outcome: before "[A" it becomes the alt modifier of a
  // single Up key, while before a mouse report or a paste it remains an Escape key of its own.
  const Run runs[] = {
      {"click", "\x1b\x1b[<0;3;5M\x1b[<0;3;5m",
       {escape, InputEvent::MouseDown{Vec2{2, 4}}, InputEvent::MouseUp{Vec2{2, 4}}}},
      {"wheel", "\x1b\x1b[<65;2;3M", {escape, InputEvent::Scroll{0, Vec2{1, 2}, Vec2{0, 1}}}},
      {"legacy click", "\x1b\x1b[M #%", {escape, InputEvent::MouseDown{Vec2{2, 4}}}},
      {"paste", "\x1b\x1b[200~hi\x1b[201~", {escape, InputEvent::Text{"hi"}}},
      {"alt up", "\x1b\x1b[A", {InputEvent::Key{Key::Up, 0, alt}}},
      {"two escapes", "\x1b\x1b", {escape, escape}},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    std::vector<InputEvent> got;
    for (std::size_t i = 0; i < r.bytes.size();) {
      const Decoded d = decode_input(std::string_view(r.bytes).substr(i), true);
      ASSERT_GT(d.used, 0u);
      i += d.used;
      // The event is optional, so it is tested before it is read. The comparison after the loop
      // then checks both the number and the order of events.
      if (d.event) got.push_back(*d.event);
    }
    EXPECT_EQ(got, r.events);
  }
  // Cut after "ESC ESC [", the decoder waits rather than guessing.
  EXPECT_EQ(decode_input("\x1b\x1b[", false).kind, Kind::Incomplete);
}

// The end marker is already in the buffer, so the paste is complete even though the calls pass
// false. The excess is dropped, and the event carries the first max_paste_chars characters.
TEST(TuiDecode, PasteIsCutToItsFirstMillionCharacters) {
  const std::string big(2'000'000, 'x');
  const Decoded d = decode_input("\x1b[200~" + big + "\x1b[201~", false);
  ASSERT_TRUE(d.event);
  // The size counts bytes, which equals the number of characters here because x takes one byte.
  EXPECT_EQ(d.event->get<InputEvent::Text>()->text.size(), gfx::tui::max_paste_chars);
  // Multi-byte characters count as one each.
  std::string euros;
  // Three characters of three bytes each make 9 bytes. The text is far below the limit and must
  // come back unchanged, with no character split.
  for (int i = 0; i < 3; ++i) euros += "\xe2\x82\xac";
  EXPECT_EQ(decode_input("\x1b[200~" + euros + "\x1b[201~", false).event->get<InputEvent::Text>()->text, euros);
}

}  // namespace tui_decode_test
