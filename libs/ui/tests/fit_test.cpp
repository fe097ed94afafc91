#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"
#include "ui/layout/text.hpp"
#include "ui/runtime/lower/fit.hpp"

namespace fit_test {

namespace lower = ui::runtime::lower;
using gfx::Rect;

namespace {

const std::string dots = "\xE2\x80\xA6";

TEST(Fit, EllipsisOnlyWhenNeeded) {
  struct Case {
    std::string text;
    Rect box, clip;
    float size;
    std::string out;
  };
  const Case cases[] = {
      {"abcdef", {0, 0, 6, 1}, {0, 0, 100, 100}, 1, "abcdef"},
      {"abcdef", {0, 0, 5.9995f, 1}, {0, 0, 100, 100}, 1, "abcdef"},  // fits within 0.001
      {"abcdef", {0, 0, 5, 1}, {0, 0, 100, 100}, 1, "abcd" + dots},
      {"abcdef", {0, 0, 10, 1}, {0, 0, 4, 100}, 1, "abc" + dots},  // the clip narrows it
      {"abcdef", {0, 0, 1.5f, 1}, {0, 0, 100, 100}, 1, "a"},      // hard cut, no room for "…"
      {"abcdef", {0, 0, 8, 1}, {0, 0, 100, 100}, 2, "abc" + dots},  // size 2: 4 cells, one for "…"
      {"abcdef", {10, 0, 5, 1}, {0, 0, 5, 100}, 1, ""},           // no overlap
  };
  for (const auto& c : cases)
    EXPECT_EQ(lower::fit_with_ellipsis(c.text, c.box, c.clip, 0, c.size), c.out) << c.text << " " << c.box.w;
}

TEST(Fit, ClipRunKeepsWholeCharactersInTheWindow) {
  EXPECT_EQ(lower::clip_run("abcdefghij", 10, 12, 20, 0, 1), (std::pair<std::string, float>{"cdefghij", 12}));
  EXPECT_EQ(lower::clip_run("abcdefghijkl", 10, 12, 20, 0, 1), (std::pair<std::string, float>{"cdefghij", 12}));
  // A wide character straddling the left edge is dropped whole.
  EXPECT_EQ(lower::clip_run("a\xe4\xb8\xad" "bc", 10, 12, 20, 0, 1), (std::pair<std::string, float>{"bc", 13}));
  EXPECT_EQ(lower::clip_run("abc", 20, 12, 20, 0, 1).first, "");
  EXPECT_EQ(lower::clip_run("abc", 9, 12, 20, 0, 1).first, "");  // ends exactly at the left edge
  EXPECT_EQ(lower::clip_run("abcd", 0, 1, 100, 0, 2), (std::pair<std::string, float>{"bcd", 2}));
}

TEST(Fit, VisibleWindowFollowsTheCaret) {
  std::u32string s(30, U'x');
  const auto p = lower::prefix_widths(std::span(s.data(), s.size()), 0);
  ASSERT_EQ(p.size(), 31u);
  EXPECT_EQ(p[30], 30.0f);
  // Caret at the end: the tail fits behind a leading "…".
  EXPECT_EQ(lower::visible_window(p, 30, 30, 10, 0), (std::pair<std::size_t, std::size_t>{21, 30}));
  // Caret at 0: from the start, cut at the right.
  EXPECT_EQ(lower::visible_window(p, 0, 30, 10, 0), (std::pair<std::size_t, std::size_t>{0, 10}));
  EXPECT_EQ(lower::visible_window(p, 15, 30, 10, 0), (std::pair<std::size_t, std::size_t>{6, 16}));
  // A short text shows whole.
  EXPECT_EQ(lower::visible_window(std::span(p).first(5), 4, 4, 10, 0), (std::pair<std::size_t, std::size_t>{0, 4}));
}

TEST(Fit, RectAtEasesOutAndIntersect) {
  const auto at = [](double t) { return base::Instant::from_seconds(t); };
  const lower::RectAnimation a{{0, 0, 10, 10}, {8, 16, 10, 2}, at(1)};
  EXPECT_EQ(lower::rect_at(a, at(1), 2), (Rect{0, 0, 10, 10}));
  EXPECT_EQ(lower::rect_at(a, at(2), 2), (Rect{7, 14, 10, 3}));  // 0.875 of the way at the midpoint
  EXPECT_EQ(lower::rect_at(a, at(9), 2), (Rect{8, 16, 10, 2}));
  EXPECT_EQ(lower::rect_at(a, at(0), 0), (Rect{8, 16, 10, 2}));
  EXPECT_EQ(lower::rect_at(lower::RectAnimation{{0, 0, 10, 10}, {8, 16, 10, 2}, std::nullopt}, at(0), 2),
            (Rect{8, 16, 10, 2}))
      << "without a start it stands where it goes";
  EXPECT_EQ(lower::intersect({0, 0, 10, 10}, {5, 5, 10, 10}), (Rect{5, 5, 5, 5}));
  EXPECT_EQ(lower::intersect({0, 0, 10, 10}, {20, 20, 5, 5}), (Rect{20, 20, 0, 0}));
}

}  // namespace

}  // namespace fit_test
