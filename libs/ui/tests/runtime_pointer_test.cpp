// Pointer dispatch through whole frames: clicks and drags, outside clicks,
// layers, value callbacks, drag and drop, secondary presses, file drops and
// the hover trace.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime_fixture.hpp"

namespace ui::test {
namespace runtime_pointer_test {

using ui::element::share;
using ui::element::PointerValue;

// Sends pointer events through whole frames of small pages and checks the messages the application
// logs and the state the runtime keeps between frames. Each test hands the Driver a function that
// builds its page and runs one frame without input, so that there is a layout to hit, before it
// sends events. The helpers give their boxes fixed sizes, so the coordinates in the tests follow
// from the rows above a box. take_log also empties the log, which lets a later check in the same
// test see new messages only.
E wide_button(FrameArena& a, const char* label, float width) {
  // The label is also the message, so a click on the button appears in the log under that label.
  return named(E::button(a, label, label).width(ui::Length::fixed(width)), label);
}

// A plain box at a given row, built by `extra`.
// (A plain element gets a laid-out node of its own whatever handlers it has.)
template <class F>
E box_at(FrameArena& a, const char* name, float row, float width, F extra) {
  // The row is top padding and counts from the end of the sibling above, not from the page's top.
  // In the drag test the source fills row 0, T1 with row 2 lands on row 3, and T2 with row 2 lands
  // on row 6.
  E inner = named(E::empty(&a).width(ui::Length::fixed(width)).height(ui::Length::fixed(1)), name);
  // Handlers go on the inner box, not on the padded column around it, so the padding rows above do
  // not react.
  extra(inner);
  return E::column(a).with([&](E& e) { e.padding = {row, 0, 0, 0}; }).child(std::move(inner));
}

TEST(PointerTest, APressAndReleaseClickUnlessThePointerMovedAWholeCell) {
  struct Case {
    float moved;
    bool clicks;
  };
  // The button is 20 wide, so even a move of 3 from column 2 stays on it: the click is lost
  // through the distance alone.
  const Case cases[] = {{0, true}, {0.9f, true}, {0.99f, true}, {1.0f, false}, {3, false}};
  for (const auto& c : cases) {
    Driver d([](TestApp&, FrameArena& a, float, float) { return E::column(a).child(wide_button(a, "go", 20)); });
    d.frame();
    d.frame({down(2, 0.2f)});
    d.frame({move(2 + c.moved, 0.2f)});
    d.frame({up(2 + c.moved, 0.2f)});
    EXPECT_EQ(d.log().size(), c.clicks ? 1u : 0u) << c.moved;
  }
}

TEST(PointerTest, ReleaseOutsideThePressedElementSendsTheOutsideClick) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    // A takes row 0, p1 rows 1 and 2, p2 rows 3 and 4.
    return E::column(a)
        .child(wide_button(a, "A", 6))
        .child(named(E::column(a).on_click_outside("outside-1").height(ui::Length::fixed(2)), "p1"))
        .child(named(E::column(a).on_click_outside("outside-2").height(ui::Length::fixed(2)), "p2"));
  });
  d.frame();
  // The release at (30, 0) is outside p1 as well, but one release sends one outside click, so p1
  // stays silent.
  d.frame({down(1, 0), up(30, 0)});
  // Walking from the last node: p2 does not contain the release point.
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"outside-2"}));
  d.frame({down(30, 4), up(30, 4)});  // inside p2: the next one down is p1
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"outside-1"}));
}

TEST(PointerTest, AModalLayerShieldsTheLayersBelowExceptNonBlockingOnes) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    E page = E::column(a).child(wide_button(a, "under", 10));
    E modal = E::column(a).with([](E& e) { e.padding = {5, 0, 0, 0}; }).child(wide_button(a, "modal", 10));
    E toast = E::column(a)
                  .with([](E& e) {
                    e.padding = {8, 0, 0, 0};
                    e.non_blocking = true;
                  })
                  .child(wide_button(a, "toast", 10));
    // The toast lies over the page's layer only; the modal is the top layer.
    return E::stack(a).child(std::move(page)).child(std::move(toast)).child(std::move(modal));
  });
  d.frame();
  d.click(1, 0);
  // The shield covers hover too: the pointer is over the "under" button, yet nothing becomes
  // hovered.
  d.frame({move(1, 0)});
  EXPECT_FALSE(d.state().hover);
  d.click(1, 5);
  d.click(1, 8);
  EXPECT_EQ(d.log(), (std::vector<std::string>{"modal", "toast"}));
}

TEST(PointerTest, AValueDragKeepsItsElementUntilRelease) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    // The log shows kind and x. The kinds seen below are 3 for a hover, 0 for the press, 1 for a
    // move while pressed and 2 for the release.
    auto slider = share([](const PointerValue& v) -> std::optional<std::string> {
      return fmt::format("v{}:{}", v.kind, v.x);
    });
    return E::column(a)
        .child(wide_button(a, "other", 10))
        .child(named(E::column(a).on_value(slider).width(ui::Length::fixed(10)).height(ui::Length::fixed(1)),
                     "slider"));
  });
  d.frame();
  d.frame({move(2, 1)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"v3:2"}));
  const auto hover = d.state().hover;
  // The first move crosses the "other" button on row 0 and the last ones leave the page's boxes,
  // but the slider gets them all. Its x is not clamped to its width of 10, hence v1:30.
  d.frame({down(3, 1), move(1, 0), move(30, 9), up(30, 9)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"v0:3", "v1:1", "v1:30", "v2:30"}));
  EXPECT_EQ(d.state().hover, hover);
  EXPECT_FALSE(d.state().value_drag);
}

TEST(PointerTest, DragAndDropSendsEnterLeaveAndDropInOrder) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    auto target = [](std::string name) {
      // The name is captured by value because the handler is called long after the factory has
      // returned. Phase 0 is enter, 1 is leave and 2 is drop.
      return share([name](std::uint64_t payload, std::uint8_t phase) -> std::optional<std::string> {
        return fmt::format("{}:{}:{}", name, phase, payload);
      });
    };
    return E::column(a)
        .child(box_at(a, "source", 0, 10, [](E& e) { e.handler_block().drag_payload = 42; }))
        .child(box_at(a, "T1", 2, 10, [&](E& e) { e.handler_block().on_drop = target("T1"); }))
        .child(box_at(a, "T2", 2, 10, [&](E& e) { e.handler_block().on_drop = target("T2"); }));
  });
  d.frame();
  d.frame({down(1, 0), move(1, 0.5f)});
  EXPECT_TRUE(d.take_log().empty());  // below one cell: no drag yet
  d.frame({move(1, 3)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"T1:0:42"}));
  // The move to (2, 3) stays inside T1 and sends nothing; the one to (1, 6) sends T1's leave
  // before T2's enter.
  d.frame({move(2, 3), move(1, 6)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"T1:1:42", "T2:0:42"}));
  EXPECT_EQ(d.state().hover, id_of("T2"));
  d.frame({up(1, 6)});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"T2:2:42"}));
  EXPECT_EQ(d.state().drag_target.kind, ui::runtime::DragTarget::Kind::None);

  // Released away from the target it last entered: leave instead of drop.
  d.frame({down(1, 0), move(1, 3), up(30, 10)});
  // No move has left T1 beforehand, so the release itself has to notice the new position and send
  // phase 1.
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"T1:0:42", "T1:1:42"}));
}

TEST(PointerTest, SecondaryPressAndFileDropFindTheirHandlers) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    return E::column(a)
        .child(box_at(a, "menu", 0, 10,
                      [](E& e) {
                        e.handler_block().on_right_click = "menu";
                        e.handler_block().on_file_drop =
                            share([](const std::string& p) -> std::optional<std::string> { return "drop " + p; });
                      }))
        .child(box_at(a, "at", 1, 10, [](E& e) {
          e.handler_block().on_right_click_at = share([](float x, float y) -> std::optional<std::string> {
            return fmt::format("at {} {}", x, y);
          });
          e.handler_block().on_file_drop = share([](const std::string&) -> std::optional<std::string> {
            return std::nullopt;  // declines: the next node down is asked
          });
        }));
  });
  d.frame();
  // The "at" box lies on row 2, below its padding row, and its handler gets coordinates relative
  // to the box: y 2.5 arrives as 0.5.
  d.frame({InputEvent::RightClick{{2, 0.5f}}, InputEvent::RightClick{{3, 2.5f}}});
  // A file drop carries no position here, so the handlers are asked from the last node back until
  // one returns a message.
  d.frame({InputEvent::FileDropped{"/tmp/a.ogg", 0}});
  EXPECT_EQ(d.log(), (std::vector<std::string>{"menu", "at 3 0.5", "drop /tmp/a.ogg"}));
}

TEST(PointerTest, HoverTraceLinesWhenAskedFor) {
  Driver d([](TestApp&, FrameArena& a, float, float) {
    auto cb = share([](const PointerValue& v) -> std::optional<std::string> {
      if (v.kind == 3) return "hovered";
      return std::nullopt;
    });
    return E::column(a).child(named(E::column(a).on_value(cb).width(ui::Length::fixed(10)).height(ui::Length::fixed(1)),
                                    "knob"));
  });
  d.frame();
  ::setenv("GFX_DEBUG_HOVER", "1", 1);
  testing::internal::CaptureStderr();
  // The first move misses the knob and the second hits it, which gives one trace line of each
  // sort.
  d.frame({move(30, 9.5f), move(2, 0)});
  const std::string traced = testing::internal::GetCapturedStderr();
  ::unsetenv("GFX_DEBUG_HOVER");
  const std::string knob = std::to_string(id_of("knob"));
  EXPECT_NE(traced.find("hover: dispatch -> NO region at Vec2 { x: 30.0, y: 9.5 } (top layer 0, 1 regions, "
                        "hoverable: "),
            std::string::npos)
      << traced;
  EXPECT_NE(traced.find("hover: dispatch -> region " + knob + " msg=true\n"), std::string::npos) << traced;
  testing::internal::CaptureStderr();
  // The same miss as before now writes nothing, so the variable must be looked up again after it
  // is unset rather than remembered from the first trace.
  d.frame({move(30, 9.5f)});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace runtime_pointer_test
}  // namespace ui::test
