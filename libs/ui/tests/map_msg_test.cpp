/*
 * Checks that turning an element tree typed by one message into a tree typed by another keeps its
 * plain properties and passes its stored messages and callback results through the given function.
 * The first test builds an int-typed tree, maps it to strings and reads the result field by field.
 * The second joins mapped parts into a string-typed page and sends clicks and typing through whole
 * Driver frames, so the mapped messages end up in the application's log. A last test, apart from
 * the mapping, checks which window request each WindowAction gives.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime_fixture.hpp"
#include "ui/element/element.hpp"
#include "ui/element/window_action.hpp"

namespace map_msg_test {

namespace {

using ui::FrameArena;
using ui::Length;
using ui::element::ButtonData;
using ui::element::KeyChord;
using ui::element::PointerValue;
using ui::element::ScrollData;
using ui::element::ScrollViewport;
using ui::element::TextInputData;
using ui::element::WheelInput;
using C = ui::Element<int>;  // a component typed by its own message
using S = ui::Element<std::string>;

// The prefix shows in an expected value that the mapping ran: 3 arrives as "app:3".
std::string tag(int m) { return "app:" + std::to_string(m); }

TEST(MapMsg, EveryStoredMessageAndCallbackGoesThroughTheMapping) {
  FrameArena a;
  // Text goes in and its length comes out, so the mapping has to wrap the result and leave the
  // argument alone.
  auto field = C::text_input(a, "abc", ui::element::share([](std::string s) { return static_cast<int>(s.size()); }))
                   .placeholder("type");
  // Answers only for kind 0, so that both a message and an empty result can be followed through
  // the mapping.
  auto inner = C::column(a).on_click(7).on_value(ui::element::share(
      [](const PointerValue& v) -> std::optional<int> { return v.kind == 0 ? std::optional<int>(40) : std::nullopt; }));
  auto scroll = C::scroll(a, std::move(inner)).on_viewport(ui::element::share(
      [](const ScrollViewport& v) -> std::optional<int> { return static_cast<int>(v.offset_y); }));
  // The numbers differ from slot to slot, so a message that landed in the wrong slot would show.
  auto root = C::column(a)
                  .id(std::string_view("root"))
                  .width(Length::fill(2))
                  .on_key(KeyChord::named(ui::element::key::escape), 1)
                  .on_key(KeyChord::character(U'x'), 2)
                  .on_click(3)
                  .on_focus(4)
                  .on_blur(5)
                  .on_click_outside(6)
                  .child(C::button(a, "go", 8))
                  .child(std::move(field))
                  .child(std::move(scroll));
  root.handler_block().on_right_click = 9;
  root.handler_block().on_wheel =
      ui::element::share([](const WheelInput& w) -> std::optional<int> { return static_cast<int>(w.dy); });
  root.bold = true;
  root.gap = 1.5f;

  // The mapping consumes the tree, so root is not read after this line.
  S m = std::move(root).map_msg(tag);

  EXPECT_EQ(m.id(), ui::element::key_id(std::string_view("root")));
  EXPECT_EQ(m.width(), Length::fill(2));
  EXPECT_TRUE(m.bold);
  EXPECT_EQ(m.gap, 1.5f);
  ASSERT_TRUE(m.handlers);
  const auto& h = *m.handlers;
  ASSERT_EQ(h.bindings.size(), 2u);
  EXPECT_EQ(h.bindings[0].first, KeyChord::named(ui::element::key::escape));
  EXPECT_EQ(h.bindings[0].second, "app:1");
  EXPECT_EQ(h.bindings[1].second, "app:2");
  EXPECT_EQ(h.on_click, "app:3");
  EXPECT_EQ(h.on_focus, "app:4");
  EXPECT_EQ(h.on_blur, "app:5");
  EXPECT_EQ(h.on_click_outside, "app:6");
  EXPECT_EQ(h.on_right_click, "app:9");
  EXPECT_EQ((*h.on_wheel)(WheelInput{0, 0, 0, 3}), "app:3");
  // A handler that was never set must stay empty, not become a wrapper around nothing.
  EXPECT_FALSE(h.on_key_event);

  ASSERT_EQ(m.child_count(), 3u);
  auto& kids = *m.children_list();
  // A button keeps its message in the payload and not in the handler block, so the mapping has to
  // reach both places.
  EXPECT_EQ(std::get<ButtonData<std::string>>(kids[0].payload).message, "app:8");
  EXPECT_EQ(std::get<ButtonData<std::string>>(kids[0].payload).label, "go");
  const auto& t = std::get<TextInputData<std::string>>(kids[1].payload);
  EXPECT_EQ(t.text, "abc");
  EXPECT_EQ(t.placeholder, "type");
  EXPECT_EQ((*t.on_change)("hello"), "app:5");
  const auto& sc = std::get<ScrollData<std::string>>(kids[2].payload);
  EXPECT_EQ((*kids[2].handlers->on_viewport)(ScrollViewport{0, 12, 0, 0, 0, 0}), "app:12");
  // The content of a scroll element hangs in its payload, not in the child list, and needs a
  // descent of its own.
  ASSERT_TRUE(sc.content);
  EXPECT_EQ(sc.content->handlers->on_click, "app:7");
  // A callback that gives nothing still gives nothing after the mapping.
  EXPECT_EQ((*sc.content->handlers->on_value)(PointerValue{1, 1, 0}), "app:40");
  EXPECT_EQ((*sc.content->handlers->on_value)(PointerValue{1, 1, 2}), std::nullopt);
}

TEST(MapMsg, MappedComponentDeliversApplicationMessagesThroughTheRuntime) {
  using ui::test::Driver;
  // A window-button row typed by WindowAction, joined into a string-typed page.
  Driver d([](ui::test::TestApp&, FrameArena& a, float, float) {
    using W = ui::Element<ui::WindowAction>;
    // The fixed widths give the click targets: "min" covers x 0 to 6 and "close" x 6 to 14.
    auto buttons = W::row(a)
                       .child(W::button(a, "min", ui::WindowAction::Minimize).width(Length::fixed(6)))
                       .child(W::button(a, "close", ui::WindowAction::Close).width(Length::fixed(8)));
    auto mapped = std::move(buttons).map_msg(
        [](ui::WindowAction w) { return "window:" + std::to_string(static_cast<int>(w)); });
    auto field = C::text_input(a, "", ui::element::share([](std::string s) { return static_cast<int>(s.size()); }))
                     .id(std::string_view("f"))
                     .width(Length::fixed(10))
                     .height(Length::fixed(1));
    return S::column(a).child(std::move(mapped)).child(std::move(field).map_msg(tag));
  });
  d.frame();
  // x = 9 falls on "close" and x = 2 on "min", so the log holds Close (3) before Minimize (1).
  d.click(9, 0.5f);
  d.click(2, 0.5f);
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"window:3", "window:1"}));
  d.click(3, 1.5f);
  // The field is built with empty text, so one typed letter reports length 1, which tag turns into
  // "app:1".
  d.frame({ui::test::ch(U'h')});
  EXPECT_EQ(d.take_log(), (std::vector<std::string>{"app:1"}));
}

TEST(WindowAction, RequestsForTheDriver) {
  using R = gfx::input::WindowRequest;
  EXPECT_EQ(ui::element::window_request(ui::WindowAction::Drag), R::plain(R::Drag));
  EXPECT_EQ(ui::element::window_request(ui::WindowAction::Minimize), R::plain(R::Minimize));
  EXPECT_EQ(ui::element::window_request(ui::WindowAction::Maximize), R::plain(R::ToggleMaximize));
  // Closing has no window request, so a caller must be ready for the empty result.
  EXPECT_EQ(ui::element::window_request(ui::WindowAction::Close), std::nullopt);
}

}  // namespace

}  // namespace map_msg_test
