// Whole frames of the runtime: when it rebuilds, what it reuses, the order of
// input, update, hooks and reports, and the window requests it makes.
#include <gtest/gtest.h>

#include "runtime_fixture.hpp"
#include "ui/runtime/lower/dump.hpp"

namespace ui::test {
namespace runtime_frame_test {

// Each button's message equals its label and its id, so the log tells which button a click
// reached.
E two_buttons(TestApp& app, FrameArena& a, float, float) {
  // The first row's button changes with the application's state, so a second
  // click at the same place reaches the new button.
  const char* first = app.state == 0 ? "A" : "B";
  return E::column(a)
      .child(named(E::button(a, first, first), first))
      .child(named(E::button(a, "C", "C"), "C"));
}

TEST(FrameStepTest, FirstCallRebuildsAndAnUnchangedCallReturnsTheSameScene) {
  Driver d(two_buttons);
  auto first = d.frame();
  ASSERT_TRUE(first);
  EXPECT_EQ(d.rt.app.views, 1);
  EXPECT_FALSE(d.has_request(WindowRequest::wake_at(at(5))));
  // Set directly, without touching change_counter, so the next call has no reason to rebuild but
  // must still ask for the wake-up.
  d.rt.app.wake = at(5);
  auto second = d.frame();
  // Compares the pointers: the very same scene object is returned, not an equal copy.
  EXPECT_EQ(second.get(), first.get());
  EXPECT_EQ(d.rt.app.views, 1);
  EXPECT_EQ(d.rt.app.ticks, 2);  // the hooks run either way
  EXPECT_TRUE(d.has_request(WindowRequest::wake_at(at(5))));
}

TEST(FrameStepTest, EventsWithoutMessagesRebuildOnlyAtTheEnd) {
  Driver d(two_buttons);
  d.frame();
  auto before = d.frame();
  // Three events without messages share one rebuild: the two calls before gave one view, and this
  // call makes it two.
  auto after = d.frame({move(30, 8), move(31, 8), move(32, 9)});
  EXPECT_EQ(d.rt.app.views, 2);
  EXPECT_NE(after.get(), before.get());
}

TEST(FrameStepTest, SecondClickOfACallHitsTheTreeTheFirstProduced) {
  // Once "A" has arrived the first row shows "B" at the same place.
  Driver d([](TestApp& app, FrameArena& a, float w, float h) {
    // The state changes only when the view runs, so "B" can appear in the log only if the tree was
    // rebuilt between the two clicks.
    if (!app.log.empty()) app.state = 1;
    return two_buttons(app, a, w, h);
  });
  d.frame();
  // Counts from here, so that the rebuild of the first frame stays out of the difference.
  const int views = d.rt.app.views;
  d.frame({down(1, 0), up(1, 0), down(1, 0), up(1, 0)});
  EXPECT_EQ(d.log(), (std::vector<std::string>{"A", "B"}));
  // One rebuild after each click's messages, and the closing one.
  EXPECT_EQ(d.rt.app.views - views, 3);
}

TEST(FrameStepTest, EachEventWithMessagesCostsARebuildOfItsOwn) {
  // The key's message changes the first button; events after it in the same
  // frame still see the new tree.
  Driver d([](TestApp& app, FrameArena& a, float w, float h) {
    if (!app.log.empty()) app.state = 1;
    return two_buttons(app, a, w, h).on_named_key(ui::element::key::down, 0, "down");
  });
  d.frame();
  int views = d.rt.app.views;
  auto scene = d.frame({key(Key::Down)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"down"}));
  EXPECT_EQ(d.rt.app.views - views, 2) << "the key's rebuild and the closing one";
  ASSERT_TRUE(scene);
  // The dump turns the painted nodes into text, which shows that the returned scene belongs to the
  // tree built after the message.
  const std::string shown = ui::runtime::lower::dump(scene->nodes);
  EXPECT_NE(shown.find("text \"B\""), std::string::npos) << shown;
  EXPECT_EQ(shown.find("text \"A\""), std::string::npos) << shown;

  views = d.rt.app.views;
  d.frame({key(Key::Down), down(1, 0), up(1, 0)});
  // The log was emptied but the state stays 1, so the first row already shows "B" when the click
  // arrives.
  EXPECT_EQ(d.log(), (std::vector<std::string>{"down", "B"}));
  EXPECT_EQ(d.rt.app.views - views, 3) << "the key's, the click's and the closing one";
}

TEST(FrameStepTest, UpdateAskingToStopEndsTheFrameAtOnce) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    // The click also moves the focus here, so "gained" would be due later in the frame if the
    // frame went on.
    return E::column(a).child(named(E::button(a, "go", "click").on_focus("gained"), "go"));
  });
  d.frame();
  const int ticks = d.rt.app.ticks;
  auto stored = d.rt.scene;
  // TestApp::update records the message before it compares it with stop_on, which is why one
  // "click" is still logged.
  d.rt.app.stop_on = "click";
  auto s = d.frame({down(1, 0), up(1, 0), down(1, 0), up(1, 0)});
  // A stopped frame returns no scene, skips the tick and leaves the runtime's stored scene as it
  // was.
  EXPECT_FALSE(s);
  EXPECT_EQ(d.log(), (std::vector<std::string>{"click"}));  // "gained" and the second click never arrive
  EXPECT_EQ(d.rt.app.ticks, ticks);
  EXPECT_EQ(d.rt.scene, stored);
}

TEST(FrameStepTest, ViewportChangesRebuildAndTinyViewportsCountAsOneCell) {
  Driver d(two_buttons);
  d.frame();
  // Only the height changes, with no event and no new counter value, and that alone must cause a
  // rebuild.
  d.height = 12.5f;
  d.frame();
  EXPECT_EQ(d.rt.app.views, 2);
  EXPECT_EQ(d.rt.app.view_h, 12.5f);
  // A window without any area is passed to the view as 1 by 1, so a view never has to lay itself
  // out in a size of zero.
  d.width = 0;
  d.height = 0;
  d.frame();
  EXPECT_EQ(d.rt.app.view_w, 1.0f);
  EXPECT_EQ(d.rt.app.view_h, 1.0f);
}

TEST(FrameStepTest, InsetsShrinkTheViewMoveEventsAndShiftOnlyTheReturnedScene) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    return E::column(a).with([&](E& e) { e.padding = {3, 0, 0, 5}; }).child(named(E::button(a, "hit", "hit"), "hit"));
  });
  // The input is filled in by hand because Driver::frame leaves the insets at their defaults.
  FrameInput in;
  in.size = {100, 40};
  in.insets = {10, 2, 0, 0};
  in.cell_size = std::array<float, 2>{8, 16};
  auto first = d.rt.frame(in);
  // The insets take 10 from the width and 2 from the height: 100 - 10 = 90 and 40 - 2 = 38.
  EXPECT_EQ(d.rt.app.view_w, 90.0f);
  EXPECT_EQ(d.rt.app.view_h, 38.0f);
  ASSERT_TRUE(first);
  // The returned scene is a separate object that opens with the shift. The stored one stays in
  // view coordinates, so a later frame that reuses it does not shift it twice.
  EXPECT_NE(first.get(), d.rt.scene.get());
  ASSERT_FALSE(first->nodes.empty());
  EXPECT_TRUE(std::holds_alternative<gfx::scene::node::PushTransform>(first->nodes.front().as_variant()));
  EXPECT_FALSE(std::holds_alternative<gfx::scene::node::PushTransform>(d.rt.scene->nodes.front().as_variant()));
  // The button sits at (5, 3) of the view, (15, 5) of the window.
  FrameInput click = in;
  // The copied input still carries the requests of the first frame.
  click.requests.clear();
  click.time = at(0.1);
  // The event is in window coordinates: (15, 5) less the insets (10, 2) is (5, 3), where the
  // button lies.
  click.events = {down(15, 5), up(15, 5)};
  d.rt.frame(click);
  EXPECT_EQ(d.log(), (std::vector<std::string>{"hit"}));
}

TEST(FrameStepTest, FocusReportsAfterARebuildCostExactlyOneMoreRebuild) {
  Driver d([](TestApp& app, FrameArena& a, float, float) {
    // Autofocus can act only once the tree exists, so "gained" is reported after the first rebuild
    // and its update calls for a second one.
    return E::column(a).child(
        named(E::text_input(a, app.text, ui::element::share([](std::string s) { return "text:" + s; }))
                  .on_focus("gained")
                  .autofocus(),
              "field"));
  });
  d.frame();
  EXPECT_EQ(d.log(), (std::vector<std::string>{"gained"}));
  EXPECT_EQ(d.rt.app.views, 2);
  // The focus has settled, so a further frame reports nothing and builds nothing.
  d.frame();
  EXPECT_EQ(d.rt.app.views, 2);
}

TEST(FrameStepTest, TextInputIsRequestedOnFocusOnEachClickAndOnLeaving) {
  Driver d([](TestApp& app, FrameArena& a, float, float) {
    return E::column(a)
        .child(named(E::text_input(a, app.text, ui::element::share([](std::string s) { return "text:" + s; })), "field"))
        .child(named(E::button(a, "ok", "ok"), "ok"));
  });
  d.frame();
  EXPECT_TRUE(d.has_request(WindowRequest::allow_ime(false)));  // the first request ever
  d.click(3, 0);
  EXPECT_TRUE(d.has_request(WindowRequest::allow_ime(true)));
  // Moving the pointer over a focused field is no reason to repeat the request.
  d.frame({move(3, 0)});
  EXPECT_FALSE(d.has_request(WindowRequest::allow_ime(true)));
  d.click(4, 0);  // a completed click asks again
  EXPECT_TRUE(d.has_request(WindowRequest::allow_ime(true)));
  // The field takes the first two rows, so y = 2 is the button.
  d.click(1, 2);  // the button takes the focus
  EXPECT_TRUE(d.has_request(WindowRequest::allow_ime(false)));
}

TEST(FrameStepTest, CursorFollowsWhatLiesUnderThePointer) {
  Driver d([](TestApp& app, FrameArena& a, float, float) {
    return E::column(a)
        .child(named(E::button(a, "ok", "ok"), "ok"))
        .child(E::text(a, "plain words"))
        .child(named(E::text_input(a, app.text, ui::element::share([](std::string s) { return "text:" + s; })), "f"))
        .child(named(E::column(a).cursor(7).on_click("x").with([](E& e) { e.set_height(ui::Length::fixed(1)); }),
                     "own"));
  });
  d.frame();
  struct Case {
    Vec2 at;
    std::uint8_t cursor;
  };
  // Going down the column, the button gives 1, the plain text and the field both give 2, and the
  // last element gives the 7 it set itself. The last point lies on none of them and gives 0.
  const Case cases[] = {{{1, 0}, 1}, {{2, 1}, 2}, {{2, 2}, 2}, {{2, 4}, 7}, {{30, 10}, 0}};
  for (const auto& c : cases) {
    d.frame({move(c.at.x, c.at.y)});
    EXPECT_TRUE(d.has_request(WindowRequest::set_cursor(c.cursor))) << c.at.x << "," << c.at.y;
  }
}

TEST(FrameStepTest, ThemeByteSwitchesThePaletteAtTheNextRebuild) {
  Driver d(two_buttons);
  auto dark = d.frame();
  EXPECT_EQ(dark->background, ui::runtime::Theme::dark().background);
  d.rt.app.theme = 1;
  // The theme was changed without a message, so the counter is raised by hand; otherwise the call
  // would return the stored dark scene.
  d.rt.app.change_counter++;
  auto light = d.frame();
  EXPECT_EQ(light->background, ui::runtime::Theme::light().background);
  EXPECT_EQ(d.rt.state.theme.control_radius, 0.4f);
}

TEST(FrameStepTest, ApplicationRequestsAreForwardedWithinTheQueueLimit) {
  Driver d(two_buttons);
  // The two equal Minimize requests must merge into one, while the different request after them
  // still gets through.
  d.rt.app.requests = {WindowRequest::plain(WindowRequest::Minimize), WindowRequest::plain(WindowRequest::Minimize),
                       WindowRequest::keep_awake(true)};
  d.frame();
  int minimize = 0;
  for (const auto& r : d.requests) minimize += r.kind == WindowRequest::Minimize;
  EXPECT_EQ(minimize, 1);
  EXPECT_TRUE(d.has_request(WindowRequest::keep_awake(true)));
  EXPECT_LE(d.requests.size(), 8u);
}

}  // namespace runtime_frame_test
}  // namespace ui::test
