/*
 * Checks input events and window requests as plain values, without opening a window. Events are
 * tested for their tag numbers, for moving into another coordinate space and for turning a dropped
 * path into UTF-8. Requests go through push_request into an ordinary vector, which shows which
 * ones are merged, kept or refused.
 */
#include "gfx/input/input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace gfx::input {
namespace input_test {

// The tag is the position in the variant, so adding or moving an alternative before the end
// changes the numbers pinned here. The two key codes are pinned in the same way.
TEST(InputEventTest, TagsFollowTheVariantOrder) {
  EXPECT_EQ(InputEvent(InputEvent::Char{{}, U'a'}).tag(), 0u);
  EXPECT_EQ(InputEvent(InputEvent::Key{Key::Tab, 0, {}}).tag(), 1u);
  EXPECT_EQ(InputEvent(InputEvent::Text{"x"}).tag(), 2u);
  EXPECT_EQ(InputEvent(InputEvent::MouseDown{}).tag(), 3u);
  EXPECT_EQ(InputEvent(InputEvent::Scroll{}).tag(), 7u);
  EXPECT_EQ(InputEvent(InputEvent::FileDropped{}).tag(), 9u);
  EXPECT_EQ(InputEvent(InputEvent::SetText{}).tag(), 10u);
  EXPECT_EQ(key_code(Key::F), 14);
  EXPECT_EQ(key_code(Key::MediaStop), 18);
}

TEST(InputEventTest, TranslatedMovesOnlyPointerPositions) {
  const Vec2 p{5, 3};
  const InputEvent moved[] = {InputEvent::MouseDown{p}, InputEvent::MouseUp{p}, InputEvent::MouseMove{p},
                              InputEvent::RightClick{p}, InputEvent::Scroll{1, p, {0.5f, -2}}};
  // 5 - 2 = 3 and 3 - 1 = 2; the kind of event must survive the move.
  for (const auto& e : moved) {
    const auto t = e.translated(-2, -1);
    ASSERT_TRUE(t.position());
    EXPECT_EQ(*t.position(), (Vec2{3, 2}));
    EXPECT_EQ(t.tag(), e.tag());
  }
  // A scroll delta is a distance, not a place, so the offset must leave it alone.
  const auto wheel = InputEvent(InputEvent::Scroll{1, p, {0.5f, -2}}).translated(-2, -1);
  EXPECT_EQ(wheel.get<InputEvent::Scroll>()->delta, (Vec2{0.5f, -2}));
  EXPECT_EQ(wheel.get<InputEvent::Scroll>()->pixels, 1);
  const InputEvent key = InputEvent::Key{Key::Left, 0, {true, false, false, false}};
  EXPECT_EQ(key.translated(-2, -1), key);
  EXPECT_FALSE(key.position());
}

TEST(InputEventTest, DroppedPathBecomesText) {
  struct Case {
    std::string bytes;
    std::uint8_t wide;
    std::string text;
  };
  // With wide set, the bytes are UTF-16 in little-endian order: 3D D8 00 DE reads as D83D DE00.
  // Broken input becomes U+FFFD (EF BF BD) instead of failing. The explicit lengths keep the
  // embedded zero bytes, at which a plain literal would end.
  const Case cases[] = {
      {"/music/a\xC3\xA9.ogg", 0, "/music/a\xC3\xA9.ogg"},
      {"/bad/\xFF" "x", 0, "/bad/\xEF\xBF\xBDx"},
      {"/cut\xC3", 0, "/cut\xEF\xBF\xBD"},
      {std::string("C\0:\0\xE9\0", 6), 1, "C:\xC3\xA9"},
      {std::string("=\xD8\x00\xDE", 4), 1, "\xF0\x9F\x98\x80"},   // surrogate pair U+1F600
      {std::string("\x00\xD8" "a\0", 4), 1, "\xEF\xBF\xBD" "a"},  // lone high surrogate
  };
  for (const auto& c : cases)
    EXPECT_EQ((InputEvent::FileDropped{c.bytes, c.wide}.text()), c.text) << c.bytes;
}

TEST(WindowRequestTest, QueueKeepsEightAndDropsEqualRequests) {
  std::vector<WindowRequest> q;
  push_request(q, WindowRequest::plain(WindowRequest::Minimize));
  push_request(q, WindowRequest::plain(WindowRequest::Minimize));
  push_request(q, WindowRequest::set_cursor(cursor_pointer));
  push_request(q, WindowRequest::set_cursor(cursor_pointer));
  push_request(q, WindowRequest::set_cursor(cursor_text));  // another payload stays; the last wins
  const auto at = [](double s) { return WindowRequest::wake_at(base::Instant::from_seconds(s)); };
  push_request(q, at(1.5));
  push_request(q, at(1.5));
  push_request(q, at(2.5));  // another time stays
  // A nanosecond is enough to make a different time, so this one is queued: Minimize, two cursors
  // and three wake times make 6.
  push_request(q, at(1.5 + 1e-9));
  ASSERT_EQ(q.size(), 6u);
  EXPECT_EQ(q[1].arg, cursor_pointer);
  EXPECT_EQ(q[2].arg, cursor_text);
  push_request(q, WindowRequest::plain(WindowRequest::Drag));
  push_request(q, WindowRequest::keep_awake(true));
  push_request(q, WindowRequest::allow_ime(true));  // the ninth
  // Drag and KeepAwake fill places 7 and 8. A full queue refuses the new request and does not push
  // out an old one, so KeepAwake stays last.
  ASSERT_EQ(q.size(), 8u);
  EXPECT_EQ(q.back().kind, WindowRequest::KeepAwake);
}

}  // namespace input_test
}  // namespace gfx::input
