/*
 * Checks the suggestion field, a text input with a dropdown, whose state is kept by the caller.
 * The first tests cover the mapping from keys to messages and the built dropdown without a
 * runtime. The last one plays the caller: typing and keys produce messages, describe turns them
 * into strings, on_msg updates the state, and the next view is built from it. An accepted index
 * refers to the labels shown at that moment, so view and handler must filter alike.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "ui-components/suggest.hpp"

namespace suggest_test {

namespace {

using namespace uic_test;
using ui::SuggestMsg;
using ui::SuggestState;
namespace keys = ui::element::key;
const auto theme = ui::runtime::Theme::dark();

// A state lists the highlighted row, focus and dismissal, in that order. The list is active when
// it has entries, the field has focus and it was not dismissed; otherwise Enter submits and the
// other keys tried give no message. At either end Up and Down repeat the same row instead of
// wrapping round.
TEST(Suggest, KeyTable) {
  using ui::suggest::derive;
  using ui::suggest::key_message;
  const auto none = std::optional<SuggestMsg>{};
  struct Case {
    SuggestState state;
    std::size_t n;
    std::uint8_t key;
    std::optional<SuggestMsg> want;
  } cases[] = {
      {{0, true, false}, 3, keys::enter, SuggestMsg::accept(0)},
      {{1, true, false}, 3, keys::tab, SuggestMsg::accept(1)},
      {{9, true, false}, 3, keys::enter, SuggestMsg::accept(2)},  // beyond the list: the last
      {{0, true, false}, 3, keys::up, SuggestMsg::hover(0)},
      {{1, true, false}, 3, keys::up, SuggestMsg::hover(0)},
      {{2, true, false}, 3, keys::down, SuggestMsg::hover(2)},
      {{0, true, false}, 3, keys::down, SuggestMsg::hover(1)},
      {{0, true, false}, 3, keys::escape, SuggestMsg::dismiss()},
      {{0, true, false}, 3, keys::left, none},
      // Not active: no suggestions, no focus, or dismissed.
      {{0, true, false}, 0, keys::enter, SuggestMsg::submit()},
      {{0, false, false}, 3, keys::enter, SuggestMsg::submit()},
      {{0, true, true}, 3, keys::enter, SuggestMsg::submit()},
      {{0, true, true}, 3, keys::up, none},
      {{0, true, true}, 3, keys::down, none},
      {{0, true, true}, 3, keys::tab, none},
      {{0, true, true}, 3, keys::escape, none},
  };
  for (const auto& c : cases) {
    // The plus before the key prints it as a number, since an 8-bit value would otherwise be
    // streamed as a character.
    EXPECT_EQ(key_message(derive(c.state, c.n), c.key), c.want)
        << c.state.highlighted << " " << c.state.focused << c.state.dismissed << " n=" << c.n << " key=" << +c.key;
  }
}

TEST(Suggest, DropdownWidthRowsAndAbsence) {
  // The width is the longest label plus 6: 12 characters give 18, and 20 give 26.
  EXPECT_EQ(ui::suggest::dropdown_width({"short", "exactly12chr"}), 18.0f);
  EXPECT_EQ(ui::suggest::dropdown_width({"twenty characters!!!"}), 26.0f);
  FrameArena a;
  // Highlight 7 lies beyond the two labels and is clamped to the last row, index 1.
  SuggestState st{7, true, false};
  // Two equal labels are used on purpose: rows named by their text alone would end up with the
  // same id.
  ui::SuggestProps props{theme, "title", "Du", "Title", {"Dune", "Dune"}};
  auto dd = ui::suggest_dropdown_view(a, st, props, 3, 2);
  ASSERT_TRUE(dd);
  EXPECT_TRUE(dd->non_blocking);
  // The panel and its list are found by child position, so this path has to follow any change in
  // the dropdown's nesting.
  const auto& panel = (*(*dd->children_list())[1].children_list())[1];
  const auto& list = (*panel.children_list())[0];
  ASSERT_EQ(list.child_count(), 2u);
  const auto& r0 = (*list.children_list())[0];
  const auto& r1 = (*list.children_list())[1];
  EXPECT_NE(r0.id(), r1.id());  // same label, distinct ids
  EXPECT_FALSE(r0.background);
  EXPECT_EQ(r1.background, theme.card);  // the clamped highlight
  EXPECT_EQ(r1.handlers->on_click, SuggestMsg::accept(1));
  EXPECT_FALSE(ui::suggest_dropdown_view(a, SuggestState{0, false, false}, props, 0, 0));
  EXPECT_FALSE(ui::suggest_dropdown_view(a, SuggestState{0, true, true}, props, 0, 0));
  // Focus and dismissal are fine in st, so here the empty list alone removes the dropdown.
  props.labels.clear();
  EXPECT_FALSE(ui::suggest_dropdown_view(a, st, props, 0, 0));
}

// Focus messages become two different strings, so the handler can tell gaining focus from losing
// it without the flag.
std::string describe(const SuggestMsg& m) {
  switch (m.kind) {
    case SuggestMsg::Text: return "text:" + m.text;
    case SuggestMsg::Focus: return m.flag ? "focus" : "blur";
    case SuggestMsg::Hover: return "hover:" + std::to_string(m.index);
    case SuggestMsg::Accept: return "accept:" + std::to_string(m.index);
    case SuggestMsg::Dismiss: return "dismiss";
    case SuggestMsg::Submit: return "submit";
  }
  return "?";
}

// The caller's state machine around the component, as a page would keep it.
TEST(Suggest, TypingHighlightingAndPickingThroughTheRuntime) {
  SuggestState st;
  std::string text;
  std::string picked;
  const std::vector<std::string> all = {"Dune", "Dune Messiah", "Dunkirk", "Drive"};
  Driver d(40, 12, [&](App&, FrameArena& a, float, float) {
    // The labels are views into the strings of all, which must stay alive and unchanged while the
    // frame uses them.
    std::vector<std::string_view> labels;
    for (const auto& s : all)
      if (!text.empty() && s.starts_with(text)) labels.push_back(s);
    ui::SuggestProps props{theme, "film", text, "Title", labels};
    return E::column(a).child(ui::suggest_field(a, st, props).map_msg(describe));
  });
  d.rt.app.on_msg = [&](App&, const std::string& m) {
    if (m.starts_with("text:")) {
      // Any edit reopens a dismissed list and moves the highlight to the first row, since the old
      // position may mean another entry now. The number passed to substr is the length of the
      // prefix, 5 for "text:".
      text = m.substr(5);
      st.dismissed = false;
      st.highlighted = 0;
    } else if (m == "focus") {
      st.focused = true;
    } else if (m == "blur") {
      st.focused = false;
    } else if (m.starts_with("hover:")) {
      st.highlighted = std::stoull(m.substr(6));
    } else if (m.starts_with("accept:")) {
      // Repeats the view's filter in the same order, because the index counts shown rows: for
      // "Dun", index 2 is Dunkirk, while in all it happens to be the same place. The text itself
      // is left as typed.
      std::vector<std::string> shown;
      for (const auto& s : all)
        if (s.starts_with(text)) shown.push_back(s);
      picked = shown.at(std::stoull(m.substr(7)));
      st.dismissed = true;
    } else if (m == "dismiss") {
      st.dismissed = true;
    }
  };
  d.frame();
  d.click(5, 1);
  d.frame({ch(U'D'), ch(U'u'), ch(U'n')});
  // Three rows match "Dun", so the third Down stays on row 2 and sends hover:2 again, as the log
  // below shows.
  d.frame({key(Key::Down), key(Key::Down), key(Key::Down)});
  render_png(*d.frame(), 40, 12, "suggest_field");
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"focus", "text:D", "text:Du", "text:Dun", "hover:1", "hover:2",
                                                    "hover:2"}));
  const auto t = texts(*d.last);
  EXPECT_NE(std::find(t.begin(), t.end(), "Dunkirk"), t.end());
  d.frame({key(Key::Enter)});
  EXPECT_EQ(picked, "Dunkirk");
  d.frame({key(Key::Enter)});  // the list is closed: Enter submits
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"accept:2", "submit"}));
  // A click on a row picks it.
  d.frame({ch(U'e')});
  // Typing e reopened the list that the pick had dismissed; removing it brings back "Dun" and its
  // three rows.
  d.frame({InputEvent::Key{Key::Backspace, 0, {}}});
  d.frame();
  d.click(2, 3.25f);
  // The earlier pick was Dunkirk, so Dune can come only from the click on the first row.
  EXPECT_EQ(picked, "Dune");
}

}  // namespace

}  // namespace suggest_test
