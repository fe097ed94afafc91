// Key routing through whole frames: chords and bindings, focus traversal,
// activation of focused elements and the focus-change messages.
#include <gtest/gtest.h>

#include "runtime_fixture.hpp"
#include "ui/runtime/keys/keys.hpp"

namespace ui::test {
namespace runtime_keys_test {

using ui::element::KeyChord;
namespace code = ui::element::key;

TEST(KeysTest, ChordsReachThePageBindings) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    // Down is bound both with and without Shift but Up only without it, so the cases can tell an
    // exact match from the fallback to the plain binding.
    return named(E::column(a)
                     .on_named_key(code::escape, 0, "esc")
                     .on_key(KeyChord::character(U'j'), "j")
                     .on_key(KeyChord::ctrl(U'f'), "ctrl-f")
                     .on_key(KeyChord::alt(U'x'), "alt-x")
                     .on_key(KeyChord::named(code::left, 0, 4), "alt-left")
                     .on_key(KeyChord::named(code::down, 0, 5), "shift-down")
                     .on_named_key(code::down, 0, "down")
                     .on_named_key(code::up, 0, "up")
                     .on_named_key(code::function, 5, "f5")
                     .on_named_key(code::enter, 0, "enter"),
                 "page");
  });
  d.frame();
  struct Case {
    InputEvent event;
    std::vector<std::string> messages;
  };
  // An empty list means that the event must reach none of the bindings. F5 and F6 share one key
  // and differ only in their number, which has to match too.
  const Case cases[] = {
      {key(Key::Escape), {"esc"}},
      {ch(U'j'), {"j"}},
      {ch(U'J'), {}},  // characters compare exactly
      {ch(U'f', ctrl), {"ctrl-f"}},
      {ch(U'x', alt), {"alt-x"}},
      {key(Key::Left, alt), {"alt-left"}},
      {key(Key::Down, shift), {"shift-down"}},
      {key(Key::Down), {"down"}},
      {key(Key::Up, shift), {"up"}},  // no Shift binding: the plain one answers
      {InputEvent::Key{Key::F, 5, {}}, {"f5"}},
      {InputEvent::Key{Key::F, 6, {}}, {}},
      {key(Key::Enter, ctrl), {}},  // Ctrl with a named key never reaches bindings
      {key(Key::Down, ctrl), {}},
      {key(Key::Enter, alt), {}},  // an Alt chord only matches Alt bindings
  };
  for (const auto& c : cases) {
    // Each case gets a frame of its own and empties the log, so a message cannot count for the
    // next case.
    d.frame({c.event});
    EXPECT_EQ(d.take_log(), c.messages) << "event tag " << c.event.tag();
  }
}

TEST(KeysTest, AFocusableElementsBindingsActOnlyWhileItIsFocused) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    // Both children bind the same letter. The first is marked focusable, which keeps its binding
    // silent until it has the focus; the button's binding answers without the focus.
    return E::column(a)
        .child(named(E::column(a).on_key(KeyChord::character(U'k'), "own-k").with([](E& e) {
          e.focusable = true;
          e.set_height(ui::Length::fixed(1));
        }),
                     "own"))
        .child(named(E::button(a, "b", "b").on_key(KeyChord::character(U'k'), "button-k"), "b"));
  });
  d.frame();
  d.frame({ch(U'k')});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"button-k"}));  // the button is not focusable-marked
  // With nothing focused, Tab goes to the first element in focus order, which is "own".
  d.frame({key(Key::Tab)});
  ASSERT_EQ(d.state().focus, id_of("own"));
  // Now both bindings could answer, and the focused element's comes first.
  d.frame({ch(U'k')});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"own-k"}));
}

TEST(KeysTest, TabAndShiftTabWalkTheFocusOrderAndWrap) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    return E::column(a)
        .child(named(E::button(a, "A", "A"), "A"))
        .child(named(E::button(a, "B", "B"), "B"))
        .child(named(E::button(a, "C", "C"), "C"));
  });
  d.frame();
  struct Case {
    InputEvent event;
    const char* focus;
  };
  // The steps build on each other, since each starts from the focus the last one left. Tab from
  // "C" wraps to "A", Shift+Tab from "A" wraps to "C", and on a button the plain arrows walk the
  // same order.
  const Case steps[] = {
      {key(Key::Tab, shift), "A"},  // from nothing: the first, either way
      {key(Key::Tab), "B"},       {key(Key::Tab), "C"},         {key(Key::Tab), "A"},
      {key(Key::Tab, shift), "C"}, {key(Key::Up), "B"},         {key(Key::Down), "C"},
  };
  for (const auto& s : steps) {
    d.frame({s.event});
    EXPECT_EQ(d.state().focus, id_of(s.focus)) << s.focus;
  }
  // Moving the focus must not press the buttons, and they have no focus messages of their own.
  EXPECT_TRUE(d.log().empty());
}

TEST(KeysTest, FocusTraversalStaysInTheActiveLayer) {
  std::optional<std::uint64_t> focus = 7;  // an element below the modal
  // Each entry is an element id and its layer, so layer 1 holds the elements 2 and 4.
  const ui::runtime::FocusEntry entries[] = {{1, 0}, {2, 1}, {3, 0}, {4, 1}};
  // Element 7 is not on layer 1, so the walk starts at that layer's first element instead of next
  // to the old one.
  ui::runtime::keys::cycle_focus(focus, entries, 1, 1);
  EXPECT_EQ(focus, 2u);
  // Going back from the first element, 2, wraps to the last one of the same layer, 4, and passes
  // over 3 on layer 0.
  ui::runtime::keys::cycle_focus(focus, entries, 1, -1);
  EXPECT_EQ(focus, 4u);
  ui::runtime::keys::cycle_focus(focus, entries, 2, 1);  // nothing on layer 2: unchanged
  EXPECT_EQ(focus, 4u);
  // The focus is still 4, which is not in this list, so even a backward step lands on 9. After
  // that the only element wraps to itself.
  const ui::runtime::FocusEntry single[] = {{9, 0}};
  ui::runtime::keys::cycle_focus(focus, single, 0, -1);
  EXPECT_EQ(focus, 9u);
  ui::runtime::keys::cycle_focus(focus, single, 0, 1);
  EXPECT_EQ(focus, 9u);
}

TEST(KeysTest, SpaceAndEnterActivateTheFocusedButtonAndSpaceTypesInAField) {
  Driver d([](TestApp& app, FrameArena& a, float, float) {
    return E::column(a)
        .child(named(E::button(a, "go", "go"), "go"))
        .child(named(E::text_input(a, app.text, ui::element::share([](std::string s) { return "text:" + s; })),
                     "field"));
  });
  d.frame();
  // Tab must take effect within the frame, because the Space and Enter behind it are meant for the
  // button it focuses.
  d.frame({key(Key::Tab), ch(U' '), key(Key::Enter)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"go", "go"}));
  // The next Tab moves on to the field, where the same Space is typed as a character and activates
  // nothing.
  d.frame({key(Key::Tab), ch(U'a'), ch(U' '), ch(U'b')});
  EXPECT_EQ(d.rt.app.text, "a b");
}

TEST(KeysTest, FocusChangesAreReportedLostBeforeGained) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    return E::column(a)
        .child(named(E::button(a, "A", "A").on_focus("A+").on_blur("A-").on_key(KeyChord::character(U'q'), "qa"), "A"))
        .child(named(E::button(a, "B", "B").on_focus("B+").on_blur("B-"), "B"));
  });
  d.frame();
  d.frame({key(Key::Tab)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"A+"}));
  // The binding's message comes first because its key came first. The change of focus follows,
  // with the old element's report ahead of the new one's.
  d.frame({ch(U'q'), key(Key::Tab)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"qa", "A-", "B+"}));

  // Within one dispatch call, moving away and back reports nothing.
  auto& st = d.state();
  // Calls the dispatch directly so that both keys fall into one call. Tab wraps from "B" to "A"
  // and Shift+Tab goes back, so the focus ends where it began and there is nothing to report.
  const auto msgs = ui::runtime::dispatch_input<std::string>(
      st, std::vector<InputEvent>{key(Key::Tab), key(Key::Tab, shift)}, d.rt.nodes, d.rt.focus_order);
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(st.focus, id_of("B"));
}

TEST(KeysTest, EscapeLetsGoOfAFieldThatAllowsItAndDownStaysInAField) {
  Driver d([](TestApp& app, FrameArena& a, float, float) {
    return E::column(a)
        .child(named(E::text_input(a, app.text, ui::element::share([](std::string s) { return "text:" + s; }))
                         .with([](E& e) { e.handler_block().escape_blurs = true; }),
                     "field"))
        .child(named(E::button(a, "next", "next"), "next"));
  });
  // Set before the first frame, so the field is built with this text.
  d.rt.app.text = "abc";
  d.frame();
  d.click(3, 0);
  ASSERT_EQ(d.state().focus, id_of("field"));
  const auto caret = d.state().caret(id_of("field"), 3);
  // Down would move the focus on from a button, but in a field it must not leave for "next", and
  // on a single line it has nowhere to take the caret.
  d.frame({key(Key::Down)});
  EXPECT_EQ(d.state().focus, id_of("field"));
  EXPECT_EQ(d.state().caret(id_of("field"), 3), caret);
  // The field lets go because its handler block has escape_blurs set.
  d.frame({key(Key::Escape)});
  EXPECT_FALSE(d.state().focus);
}

TEST(KeysTest, AHorizontalSwipeFiresTheAltArrowBindingOncePerGesture) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    return named(E::column(a)
                     .on_key(KeyChord::named(code::left, 0, 4), "back")
                     .on_key(KeyChord::named(code::right, 0, 4), "forward"),
                 "page");
  });
  d.frame();
  // The three events follow one another without a pause and count as one gesture, so the binding
  // answers once for all of them. The slight vertical part of the second does not break the swipe.
  d.frame({wheel(5, 5, -8, 0, 1), wheel(5, 5, -8, 1, 1), wheel(5, 5, -8, 0, 1)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"back"}));
  // A frame moves the clock by only 1/60 of a second, so the pause has to be added by hand.
  d.time += 0.5f;  // a pause ends the gesture
  d.frame({wheel(5, 5, 20, 0, 1)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"forward"}));
  d.time += 0.5f;
  // The same distance as the swipe before it, but with the pixel flag at 0.
  d.frame({wheel(5, 5, 20, 0, 0)});  // line steps of a mouse wheel never swipe
  EXPECT_TRUE(d.take_log().empty());
}

}  // namespace runtime_keys_test
}  // namespace ui::test

namespace ui::test {
namespace runtime_keys_test {

TEST(KeysTest, AnEventHandlerSeesKeysFirstAndCtrlVAsPastedText) {
  ui::runtime::clipboard::use_in_process();
  Driver d([](TestApp&, FrameArena& a, float, float) {
    // Gives a message for the events it takes and nothing for the rest, which lets those go on to
    // the bindings. Each get returns a null pointer when the event is of another kind.
    auto handler = ui::element::share([](const InputEvent& e) -> std::optional<std::string> {
      if (const auto* c = e.get<InputEvent::Char>(); c != nullptr && c->ch == U'z') return "ev-z";
      if (const auto* t = e.get<InputEvent::Text>()) return "ev-text:" + t->text;
      if (e.get<InputEvent::Pinch>() != nullptr) return "ev-pinch";
      return std::nullopt;
    });
    // The page binds the same two chords as fallbacks, so the log shows whether the handler or the
    // page took a key.
    return named(E::column(a).on_key(KeyChord::character(U'z'), "page-z").on_key(KeyChord::ctrl(U'v'), "page-paste"),
                 "page")
        .child(named(E::column(a).on_key_event(handler).with([](E& e) {
          e.focusable = true;
          e.set_height(ui::Length::fixed(2));
        }),
                     "editor"));
  });
  d.frame();
  d.frame({ch(U'z')});  // not focused yet: the page's binding
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"page-z"}));
  // The editor is two rows high, so y = 1 is inside it, and being focusable it takes the focus
  // from the click.
  d.click(3, 1);
  ASSERT_EQ(d.state().focus, id_of("editor"));
  EXPECT_TRUE(d.has_request(WindowRequest::allow_ime(true)));  // an event handler wants text input
  ui::runtime::clipboard::set_in_process_text("pasted");
  // The handler has no case for Ctrl+V itself; it gets the clipboard's content as a Text event.
  d.frame({ch(U'z'), ch(U'v', ctrl)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"ev-z", "ev-text:pasted"}));
  ui::runtime::clipboard::set_in_process_text(std::nullopt);
  // With an empty clipboard there is no text to hand over, so Ctrl+V ends at the page's binding.
  // The pinch still reaches the focused handler.
  d.frame({ch(U'v', ctrl), InputEvent::Pinch{0.5}});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"page-paste", "ev-pinch"}));
}

TEST(KeysTest, LayerBoundsSkipInertNodes) {
  using Node = ui::runtime::LayoutNode<std::string>;
  std::vector<Node> nodes(3);
  nodes[0].layer = 1;
  nodes[0].rect = {0, 0, 4, 4};  // a plain node with no handler: inert
  nodes[1].layer = 1;
  // This node has no handler either, but it counts because of its text kind.
  nodes[1].rect = {10, 2, 2, 2};
  nodes[1].node_kind = ui::runtime::node_kind::text;
  nodes[2].layer = 1;
  nodes[2].rect = {5, 8, 1, 1};
  // A click message is enough to make this node count.
  nodes[2].messages[ui::runtime::slot::click] = "x";
  nodes[2].node_kind = ui::runtime::node_kind::other;
  const std::span<const Node> all(nodes);
  // The box spans the two active nodes: x from 5 to 12 and y from 2 to 9, so 7 by 7. Had the inert
  // node counted, the box would start at (0, 0).
  EXPECT_EQ(ui::runtime::hit::layer_bounds(all, 1, false), (gfx::Rect{5, 2, 7, 7}));
  // A layer with nothing but inert nodes has no bounds at all, not an empty rectangle; the same
  // goes for layer 0, which has no nodes.
  EXPECT_FALSE(ui::runtime::hit::layer_bounds(all.subspan(0, 1), 1, false));
  EXPECT_FALSE(ui::runtime::hit::layer_bounds(all, 0, false));
  EXPECT_FALSE(ui::runtime::hit::layer_bounds(all, 1, true));
}

}  // namespace runtime_keys_test
}  // namespace ui::test
