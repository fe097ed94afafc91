// Text field editing through whole frames: typing, selections, word-wise
// keys, the clipboard shortcuts, caret placement and replaced text.
#include <gtest/gtest.h>

#include "runtime_fixture.hpp"

namespace ui::test {
namespace runtime_edit_test {

namespace clipboard = ui::runtime::clipboard;
using ui::element::KeyChord;

// TestApp::update looks for this prefix, cuts its five characters off and keeps the rest as the
// application's text. The next view builds the field from that text, which is how an edit survives
// a rebuild.
auto on_text() {
  return ui::element::share([](std::string s) { return "text:" + s; });
}

// The defaults give a plain single-line field; a mask of 0 means no mask.
struct FieldOptions {
  bool multi = false;
  bool enter_submits = false;
  char32_t mask = 0;
};

// A field holding the application's text at (0, 0), 20 wide, with a few
// bindings of its own and of the page.
Driver field_driver(FieldOptions o = {}) {
  // The options are captured by value because the view function is stored in the application and
  // runs long after this call has returned.
  return Driver([o](TestApp& app, FrameArena& a, float, float) {
    E f = E::text_input(a, app.text, on_text())
              .on_named_key(ui::element::key::backspace, 0, "field-backspace")
              .on_named_key(ui::element::key::enter, 0, "field-enter");
    // Valid only while the payload holds text input data for string messages; std::get throws
    // otherwise.
    auto& data = std::get<ui::element::TextInputData<std::string>>(f.payload);
    data.multi_line = o.multi;
    data.enter_submits = o.enter_submits;
    if (o.mask != 0) f = std::move(f).mask(o.mask);
    if (o.multi) f.set_height(ui::Length::fixed(6));
    // The page's own Ctrl+C binding is a probe: "page-copy" is logged only when the field let the
    // chord pass.
    return named(E::column(a).on_key(KeyChord::ctrl(U'c'), "page-copy"), "page").child(named(std::move(f), "field"));
  });
}

// Makes one event for each byte, so the text must be ASCII; a longer UTF-8 sequence would be split
// into separate characters.
std::vector<InputEvent> typed(std::string_view s) {
  std::vector<InputEvent> out;
  for (char c : s) out.push_back(ch(static_cast<char32_t>(c)));
  return out;
}

class EditTest : public ::testing::Test {
protected:
  // The in-process clipboard outlives a single test, so each one starts by emptying it.
  void SetUp() override {
    clipboard::use_in_process();
    clipboard::set_in_process_text(std::nullopt);
  }
  static std::size_t caret(Driver& d) { return d.state().caret(id_of("field"), 1000); }
  static std::optional<std::pair<std::uint64_t, std::uint64_t>> selection(Driver& d) {
    return d.state().selection(id_of("field"), d.rt.app.text.size());
  }
};

TEST_F(EditTest, TypingAndReplacingAShiftSelection) {
  Driver d = field_driver();
  d.frame();
  d.click(3, 0);
  // All eleven characters come in one frame, so each must build on the text left by the one before
  // it.
  const auto scene = d.frame(typed("hello world"));
  EXPECT_EQ(d.rt.app.text, "hello world");
  const auto runs = scene_texts(*scene);
  // The scene returned by the same frame must already paint the typed text.
  EXPECT_NE(std::find(runs.begin(), runs.end(), "hello world"), runs.end());
  d.frame({key(Key::Left, shift), key(Key::Left, shift), key(Key::Left, shift), key(Key::Left, shift),
           key(Key::Left, shift)});
  // Five steps back from the end at 11 leave the selection 6 to 11, which is "world".
  EXPECT_EQ(selection(d), (std::pair<std::uint64_t, std::uint64_t>{6, 11}));
  d.frame({ch(U'X')});
  EXPECT_EQ(d.rt.app.text, "hello X");
  // The selection started at 6 and one character took its place, so the caret is at 7.
  EXPECT_EQ(caret(d), 7u);
  // Shift+Left sets the anchor; Left collapses to the selection's start.
  d.frame({key(Key::Left, shift), key(Key::Left)});
  // The caret was at 7 and Shift+Left selected 6 to 7. Left then stops at 6; a further step from
  // there would have given 5.
  EXPECT_EQ(caret(d), 6u);
  EXPECT_FALSE(selection(d));
  d.frame({ch(U'\t'), ch(0x7F)});  // control characters type nothing
  EXPECT_EQ(d.rt.app.text, "hello X");
}

TEST_F(EditTest, WordWiseMovesAndDeletes) {
  Driver d = field_driver();
  d.rt.app.text = "one two three";
  d.frame();
  d.click(30, 0.5f);  // right of the text: the caret goes to the end
  d.click(19, 0);
  ASSERT_EQ(caret(d), 13u);
  d.frame({key(Key::Left, ctrl)});
  // From the end at 13 the caret jumps over "three" to its first letter at 8.
  EXPECT_EQ(caret(d), 8u);
  d.frame({key(Key::Left, ctrl_shift)});
  EXPECT_EQ(selection(d), (std::pair<std::uint64_t, std::uint64_t>{4, 8}));
  // With a selection, the word-wise delete removes just the selected "two " and leaves the word
  // before it.
  d.frame({key(Key::Backspace, alt)});
  EXPECT_EQ(d.rt.app.text, "one three");
  // The caret is now at 4, in front of "three", so the word after it goes.
  d.frame({key(Key::Delete, ctrl)});
  EXPECT_EQ(d.rt.app.text, "one ");
  // Ctrl+W deletes backwards and takes the trailing space together with the word.
  d.frame({ch(U'w', ctrl)});
  EXPECT_EQ(d.rt.app.text, "");
  d.frame({key(Key::Backspace, ctrl)});  // nothing left: acts, changes nothing, reaches no binding
  EXPECT_EQ(d.log().back(), "text:");
}

TEST_F(EditTest, SelectAllCopyCutAndPasteGoThroughTheClipboard) {
  Driver d = field_driver();
  d.rt.app.text = "hello world";
  d.frame();
  d.click(3, 0);
  // The copy follows in the same frame and must already see the selection made by Ctrl+A.
  d.frame({ch(U'a', ctrl), ch(U'c', ctrl)});
  EXPECT_EQ(clipboard::in_process_text(), "hello world");
  EXPECT_EQ(d.rt.app.text, "hello world");
  d.take_log();
  d.frame({ch(U'x', ctrl)});
  EXPECT_EQ(d.rt.app.text, "");
  // Cutting reports the remaining text once, and here that is empty.
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"text:"}));
  d.frame({ch(U'v', ctrl)});
  EXPECT_EQ(d.rt.app.text, "hello world");
  clipboard::set_in_process_text("a\nb\tc\r\n");
  d.frame({ch(U'v', ctrl)});
  EXPECT_EQ(d.rt.app.text, "hello worldabc");  // a single-line field drops line breaks and controls
  d.frame({ch(U'c', ctrl)});  // no selection: the chord goes on to the page
  EXPECT_EQ(d.log().back(), "page-copy");
}

TEST_F(EditTest, AMaskedFieldNeverGivesItsTextToTheClipboard) {
  Driver d = field_driver({.mask = U'*'});
  d.rt.app.text = "secret";
  d.frame();
  d.click(3, 0);
  clipboard::set_in_process_text("before");
  d.take_log();
  // Ctrl+A comes first so that copy and cut do have a selection; what holds them back is the mask.
  d.frame({ch(U'a', ctrl), ch(U'c', ctrl), ch(U'x', ctrl)});
  EXPECT_EQ(clipboard::in_process_text(), "before");
  EXPECT_EQ(d.rt.app.text, "secret");
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"page-copy"}));  // Ctrl+X has no binding
  d.frame({ch(U'v', ctrl)});  // pasting still works, over the selection
  EXPECT_EQ(d.rt.app.text, "before");
}

TEST_F(EditTest, KeysThatDoNotActReachTheFieldsBindings) {
  Driver d = field_driver();
  d.rt.app.text = "ab";
  d.frame();
  d.click(3, 0);
  d.take_log();
  // Home puts the caret at 0, where Backspace has nothing to delete, and Enter cannot break a
  // single line. Neither key acts, so both go on to the field's bindings.
  d.frame({key(Key::Home), key(Key::Backspace), key(Key::Enter)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"field-backspace", "field-enter"}));
  d.frame({key(Key::End), key(Key::Backspace)});
  // At the end of the text Backspace does act: it deletes "b".
  EXPECT_EQ(d.rt.app.text, "a");
}

TEST_F(EditTest, APointerClickPlacesTheCaretAndADragSelects) {
  Driver d = field_driver();
  d.rt.app.text = "abcdefgh";
  d.frame();
  struct Case {
    float x;
    std::size_t caret;
  };
  // The text starts at x = 2 and the caret goes to the nearest gap between characters: 5.2 - 2 =
  // 3.2 gives 3, while 3.5 gives 4. Points before or after the text give 0 or its length, 8.
  const Case cases[] = {{2.0f, 0}, {0.5f, 0}, {5.2f, 3}, {5.5f, 4}, {19.5f, 8}};
  for (const auto& c : cases) {
    d.click(c.x, 0.5f);
    EXPECT_EQ(caret(d), c.caret) << c.x;
  }
  // The press at 3.2 sets the anchor to 1 (1.2 rounded) and the last move to 7.2 sets the caret to
  // 5.
  d.frame({down(3.2f, 0.5f), move(4.5f, 0.5f), move(7.2f, 0.5f), up(7.2f, 0.5f)});
  EXPECT_EQ(selection(d), (std::pair<std::uint64_t, std::uint64_t>{1, 5}));
  EXPECT_EQ(d.state().focus, id_of("field"));
}

TEST_F(EditTest, MultiLineFieldsTakeEnterAndMoveBetweenLines) {
  Driver d = field_driver({.multi = true});
  d.rt.app.text = "first\nsecond";
  d.frame();
  d.click(4.2f, 1.5f);  // row 0 of the text (one row of inset), column 2
  ASSERT_EQ(caret(d), 2u);
  d.frame({key(Key::Down)});
  // The first line and its break take 6 characters, so column 2 of the second line is 6 + 2 = 8.
  EXPECT_EQ(caret(d), 8u);
  d.frame({key(Key::Enter)});
  EXPECT_EQ(d.rt.app.text, "first\nse\ncond");
  d.click(4, 5.5f);  // below the last line
  EXPECT_EQ(caret(d), 13u);  // the end of the text

  Driver s = field_driver({.multi = true, .enter_submits = true});
  s.rt.app.text = "x";
  s.frame();
  s.click(3, 1);
  s.take_log();
  // With enter_submits the plain key changes no text and reaches the field's binding; Shift+Enter
  // still breaks the line.
  s.frame({key(Key::Enter)});
  EXPECT_EQ(s.take_log(), (std::vector<std::string>{"field-enter"}));
  s.frame({key(Key::Enter, shift)});
  EXPECT_EQ(s.rt.app.text, "x\n");
}

TEST_F(EditTest, ReplacedTextDropsLineBreaksOfASingleLineFieldAndClampsTheCaret) {
  Driver d = field_driver();
  d.rt.app.text = "old";
  d.frame();
  d.click(3, 0);
  // The caret position 99 lies beyond the new text, so it is cut to the length of "newline", 7.
  // The selection made by Ctrl+A is dropped with the old text.
  d.frame({ch(U'a', ctrl), InputEvent::SetText{99, "new\nline"}});
  EXPECT_EQ(d.rt.app.text, "newline");
  EXPECT_EQ(caret(d), 7u);
  EXPECT_FALSE(selection(d));
}

}  // namespace runtime_edit_test
}  // namespace ui::test
