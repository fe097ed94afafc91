#include "ui/runtime/editing/editing.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "ui/layout/text.hpp"

namespace ui::runtime::editing {
namespace editing_test {

std::vector<char32_t> chars(std::string_view s) { return base::utf8::decode(s); }

TEST(EditingTest, WordBoundaries) {
  struct Case {
    const char* text;
    std::size_t at;
    std::size_t left;
    std::size_t right;
  };
  const Case cases[] = {
      {"foo  bar", 8, 5, 8},  {"foo  bar", 5, 0, 8},  {"foo.bar", 7, 4, 7}, {"foo.bar", 4, 3, 7},
      {"foo bar", 3, 0, 7},   {"foo bar", 7, 4, 7},   {"", 0, 0, 0},        {"   ", 3, 0, 3},
      {"a_b1 c", 0, 0, 4},    {"\xC3\xA9t\xC3\xA9 x", 3, 0, 5}, {"x -- y", 4, 2, 6},
  };
  for (const auto& c : cases) {
    const auto t = chars(c.text);
    EXPECT_EQ(word_left(t, c.at), c.left) << c.text << " @" << c.at;
    EXPECT_EQ(word_right(t, c.at), c.right) << c.text << " @" << c.at;
  }
}

TEST(EditingTest, LinesAndColumns) {
  const auto t = chars("ab\ncd");
  EXPECT_EQ(line_start(t, 5), 3u);
  EXPECT_EQ(line_start(t, 3), 3u);
  EXPECT_EQ(line_start(t, 2), 0u);
  EXPECT_EQ(line_end(t, 0), 2u);
  EXPECT_EQ(line_end(t, 3), 5u);
  EXPECT_EQ(line_column(t, 4), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_EQ(line_column(t, 2), (std::pair<std::size_t, std::size_t>{0, 2}));
}

TEST(EditingTest, VerticalMovesKeepTheVisualColumn) {
  // Cell font: "aaaa bbbb cc" wraps at 5 into "aaaa ", "bbbb ", "cc".
  const auto t = chars("aaaa bbbb cc\nxy\nlonger line");
  struct Case {
    std::size_t from;
    int dir;
    std::size_t to;
  };
  const Case cases[] = {
      {2, -1, 2},    // first visual line of the first logical line stays
      {2, 1, 7},     // column 2 of the next visual line
      {8, 1, 12},    // onto the short last row "cc": its end
      {11, 1, 14},   // from "cc" down to "xy", next logical line, clamped to its length
      {14, -1, 11},  // back up to column 1 of the paragraph's last visual row "cc"
      {14, 1, 17},   // column 1 of the first row of the next line
      {26, 1, 26},   // last row of the last line stays
  };
  for (const auto& c : cases) EXPECT_EQ(move_vertical(t, c.from, c.dir, 5, 0), c.to) << c.from << " " << c.dir;
}

TEST(EditingTest, CaretFromAnOffsetWithAndWithoutEllipsis) {
  const auto t = chars("abcdefgh");
  EXPECT_EQ(caret_at_x(t, 0, 0.0f, 0), 0u);
  EXPECT_EQ(caret_at_x(t, 0, 0.49f, 0), 0u);
  EXPECT_EQ(caret_at_x(t, 0, 0.5f, 0), 1u);  // on a midpoint: after that character
  EXPECT_EQ(caret_at_x(t, 0, 2.7f, 0), 3u);
  EXPECT_EQ(caret_at_x(t, 0, 50.0f, 0), 8u);
  // With character 3 cut, an ellipsis one cell wide stands in its place.
  EXPECT_EQ(caret_at_x(t, 3, 0.9f, 0), 3u);
  EXPECT_EQ(caret_at_x(t, 3, 1.2f, 0), 4u);
  EXPECT_EQ(caret_at_x(t, 3, 1.6f, 0), 5u);
  EXPECT_EQ(caret_at_x(t, 8, 3.0f, 0), 8u);
}

TEST(EditingTest, VisibleTextMarksCutEnds) {
  const auto t = chars("abcdef");
  EXPECT_EQ(visible_text(t, 0, 6, 6), "abcdef");
  const auto mid = std::span<const char32_t>(t).subspan(1, 4);
  EXPECT_EQ(visible_text(mid, 1, 5, 6), "\u2026cd\u2026");
  EXPECT_EQ(visible_text(std::span<const char32_t>(t).subspan(0, 3), 0, 3, 6), "ab\u2026");
}

TEST(EditingTest, TypedTextFilter) {
  struct Case {
    std::string in;
    bool multiline;
    std::string out;
  };
  const Case cases[] = {
      {"a\nb", false, "ab"},
      {"a\nb", true, "a\nb"},
      {"tab\there\r", true, "tabhere"},
      {"x\x7F\xC2\x80\xC2\x9F" "y", false, "xy"},  // DEL and C1 controls
      {"\xC2\xA0\xE2\x82\xAC", false, "\xC2\xA0\xE2\x82\xAC"},  // no-break space and euro pass
      {"", true, ""},
  };
  for (const auto& c : cases) {
    const auto got = filter_typed(c.in, c.multiline);
    EXPECT_EQ(base::utf8::encode(got.data(), got.size()), c.out);
  }
}

}  // namespace editing_test
}  // namespace ui::runtime::editing
