// Window-system events to the runtime's input events.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gfx/window/translate.hpp"

namespace gfx::window {
namespace window_translate_test {

using input::InputEvent;
using input::Key;
using input::Modifiers;
using E = WindowEvent;

// Runs the events in order through one state, so a modifier or composition event affects those
// after it. `st` is a copy: calls do not influence each other, and a test can pass a prepared
// state.
std::vector<InputEvent> run(std::vector<WindowEvent> events, float scale = 1.0f, TranslateState st = {}) {
  std::vector<InputEvent> out;
  for (const auto& e : events) translate_window_event(e, out, st, scale);
  return out;
}

// The third flag separates the two helpers: false with a character here, true with a `NamedKey`
// and character 0 in `named`.
E key(char32_t c, bool pressed = true) { return E{E::Key{pressed, false, false, NamedKey::Other, c}}; }
E named(NamedKey k, bool pressed = true) { return E{E::Key{pressed, false, true, k, 0}}; }
E mods(bool ctrl, bool alt, bool shift, bool logo) { return E{E::ModifiersChanged{ctrl, alt, shift, logo}}; }
E text(const char* t) { return E{E::TextInput{t}}; }

constexpr Modifiers none{};
constexpr Modifiers ctrl{true, false, false, false};

TEST(Translate, WheelLinesAndPixels) {
  struct Case {
    WindowEvent ev;
    float scale;
    bool shift;
    InputEvent::Scroll want;
  };
  // One wheel line is 3 rows and the sign flips. Pixels are divided by the 16 pixel cell height
  // times the scale: 32 pixels are 2 rows at scale 1 and 1 row at scale 2. The first field of the
  // result is 0 for lines and 1 for pixels.
  const Case cases[] = {
      {E{E::WheelLines{0, 1}}, 1, false, {0, {0, 0}, {0, -3}}},
      {E{E::WheelLines{0, -1}}, 1, false, {0, {0, 0}, {0, 3}}},  // a notch down moves 3 rows down
      {E{E::WheelPixels{0, 32}}, 1, false, {1, {0, 0}, {0, -2}}},
      {E{E::WheelPixels{0, 32}}, 2, false, {1, {0, 0}, {0, -1}}},
      {E{E::WheelLines{0, 1}}, 1, true, {0, {0, 0}, {-3, 0}}},     // Shift turns vertical into horizontal
      {E{E::WheelLines{1, 1}}, 1, true, {0, {0, 0}, {-3, -3}}},    // a dx stays
  };
  for (const auto& c : cases) {
    TranslateState st;
    // Shift is put straight into the state, so the wheel event is the sole input and exactly one
    // result is expected.
    st.mods.shift = c.shift;
    auto out = run({c.ev}, c.scale, st);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], InputEvent(c.want));
  }
}

TEST(Translate, PointerInCellsLeavingAndButtons) {
  auto out = run({E{E::PointerMoved{80, 160}}, E{E::MouseButton{1, true}}, E{E::MouseButton{1, false}},
                  E{E::MouseButton{3, true}}, E{E::MouseButton{3, false}}, E{E::MouseButton{2, true}},
                  E{E::PointerLeft{}}, E{E::WheelLines{0, 1}}},
                 1.25f);
  // A cell is 8 by 16 pixels times the scale, so at 1.25 the point 80,160 is cell 8,8. Button 1
  // gives press and release, button 3 only a click on its press, and button 2 nothing. Leaving
  // moves the pointer to -1,-1, and the later wheel event carries that position.
  const std::vector<InputEvent> want{InputEvent::MouseMove{{8, 8}}, InputEvent::MouseDown{{8, 8}},
                                     InputEvent::MouseUp{{8, 8}},   InputEvent::RightClick{{8, 8}},
                                     InputEvent::MouseMove{{-1, -1}}, InputEvent::Scroll{0, {-1, -1}, {0, -3}}};
  EXPECT_EQ(out, want);
}

TEST(Translate, TouchPinchAndDroppedFile) {
  auto out = run({E{E::Touch{16, 32, E::TouchPhase::Started}}, E{E::Touch{24, 32, E::TouchPhase::Moved}},
                  E{E::Touch{24, 32, E::TouchPhase::Cancelled}}, E{E::Pinch{0.25}},
                  E{E::FileDropped{"/tmp/a\xff.mkv", 0}}});
  // Touch acts as the left button: x 16 is column 2, x 24 column 3. A cancelled touch still gives
  // MouseUp, or the press would stay open. The byte 0xFF is not valid UTF-8 and must come through
  // in the path unchanged.
  const std::vector<InputEvent> want{InputEvent::MouseDown{{2, 2}}, InputEvent::MouseMove{{3, 2}},
                                     InputEvent::MouseUp{{3, 2}}, InputEvent::Pinch{0.25},
                                     InputEvent::FileDropped{"/tmp/a\xff.mkv", 0}};
  EXPECT_EQ(out, want);
}

TEST(Translate, TypedTextCarriesTheKeysModifiers) {
  const Modifiers shift{false, false, true, false};
  // Without Ctrl or Alt the key press itself gives nothing; the character comes from the text
  // event, with the Shift held in the state. Otherwise one keystroke would arrive twice.
  auto out = run({mods(false, false, true, false), key(U'a'), text("A"), key(U'a', false)});
  EXPECT_EQ(out, (std::vector<InputEvent>{InputEvent::Char{shift, U'A'}}));
}

TEST(Translate, CtrlAndAltGiveTheKeysOwnCharacter) {
  const Modifiers ctrl_alt{true, true, false, false};
  // With Ctrl held the press gives the character at once, and the text "@" that follows is
  // dropped, so Ctrl+Alt+Q arrives once and as `q`.
  auto out = run({mods(true, false, false, false), key(U'c'), mods(true, true, false, false), key(U'q'), text("@")});
  EXPECT_EQ(out, (std::vector<InputEvent>{InputEvent::Char{ctrl, U'c'}, InputEvent::Char{ctrl_alt, U'q'}}));
  // The logo key counts as Ctrl as well.
  auto logo = run({mods(false, false, false, true), key(U'v')});
  // The logo flag stays set beside the added Ctrl flag.
  EXPECT_EQ(logo, (std::vector<InputEvent>{InputEvent::Char{Modifiers{true, false, false, true}, U'v'}}));
}

TEST(Translate, NamedKeys) {
  struct Case {
    NamedKey k;
    InputEvent want;
  };
  // The second field of a Key is the function key's number and 0 for the others. Space is the
  // exception that arrives as a Char.
  const Case cases[] = {
      {NamedKey::Enter, InputEvent::Key{Key::Enter, 0, none}},
      {NamedKey::Space, InputEvent::Char{none, U' '}},
      {NamedKey::BrowserBack, InputEvent::Key{Key::Escape, 0, none}},
      {NamedKey::GoBack, InputEvent::Key{Key::Escape, 0, none}},
      {NamedKey::F1, InputEvent::Key{Key::F, 1, none}},
      {NamedKey::F12, InputEvent::Key{Key::F, 12, none}},
      {NamedKey::MediaPause, InputEvent::Key{Key::MediaPlayPause, 0, none}},
      {NamedKey::MediaTrackNext, InputEvent::Key{Key::MediaNext, 0, none}},
      {NamedKey::MediaTrackPrevious, InputEvent::Key{Key::MediaPrevious, 0, none}},
      {NamedKey::MediaStop, InputEvent::Key{Key::MediaStop, 0, none}},
      {NamedKey::PageDown, InputEvent::Key{Key::PageDown, 0, none}},
  };
  for (const auto& c : cases) EXPECT_EQ(run({named(c.k)}), std::vector<InputEvent>{c.want});
  // Space's own text does not arrive a second time.
  EXPECT_EQ(run({named(NamedKey::Space), text(" ")}).size(), 1u);
}

TEST(Translate, KeysThatGiveNothing) {
  // F13 lies past the highest function key passed on, F12. Modifier keys alone, releases and a key
  // with character 0 must not reach the application as input.
  for (const auto& ev : {named(NamedKey::F13), named(NamedKey::Shift), named(NamedKey::Control),
                         named(NamedKey::Enter, false), key(0), E{E::MouseButton{2, true}}, E{E::Other{}}})
    EXPECT_TRUE(run({ev}).empty());
}

TEST(Translate, CompositionHoldsKeysAndCommitsWithoutModifiers) {
  // While a composition is open the input method uses the keys, so `h` and Enter give nothing. The
  // three UTF-8 bytes of the commit become the one character U+4F60, without the Shift that is
  // still held.
  auto out = run({mods(false, false, true, false), E{E::ImePreedit{"ni"}}, key(U'h'), named(NamedKey::Enter),
                  text("\xE4\xBD\xA0")});
  EXPECT_EQ(out, (std::vector<InputEvent>{InputEvent::Char{none, U'\u4F60'}}));
  // With Alt held a commit is dropped.
  EXPECT_TRUE(run({mods(false, true, false, false), E{E::ImePreedit{"x"}}, text("x")}).empty());
  // Turning composition off or on ends it.
  auto after = run({E{E::ImePreedit{"x"}}, E{E::ImeToggled{}}, named(NamedKey::Tab)});
  EXPECT_EQ(after, (std::vector<InputEvent>{InputEvent::Key{Key::Tab, 0, none}}));
}

// The first run must stay silent and the second must print within the same process, so the setting
// cannot be remembered from the first event.
TEST(Translate, HoverTraceOnlyWhenAsked) {
  ::unsetenv("GFX_DEBUG_HOVER");
  testing::internal::CaptureStderr();
  run({E{E::PointerMoved{8, 16}}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ::setenv("GFX_DEBUG_HOVER", "", 1);
  testing::internal::CaptureStderr();
  run({E{E::PointerMoved{8, 16}}});
  const std::string line = testing::internal::GetCapturedStderr();
  ::unsetenv("GFX_DEBUG_HOVER");
  EXPECT_EQ(line.rfind("hover: ", 0), 0u) << line;
  EXPECT_NE(line.find("MouseMove"), std::string::npos) << line;
  // Pixel 8,16 at scale 1 is cell 1,1.
  EXPECT_NE(line.find("x: 1, y: 1"), std::string::npos) << line;
}

}  // namespace window_translate_test
}  // namespace gfx::window
