/*
 * Checks how capture names turn into text styles and priorities, and how overlapping captures are
 * cut into the pieces of one line. Styles depend on a palette that the calls share, so it has to
 * be set before a style is asked for. The line checks build captures by name and reduce the result
 * to pairs of text and tag, which keeps colour values out of the expectations.
 */
#include "synhl/highlight/style.hpp"

#include <gtest/gtest.h>

namespace synhl {
namespace style_test {

// Sets dark at the end of the scope, whatever was set before, so the switch to light below can't
// reach the next test.
struct DarkGuard {
  ~DarkGuard() { set_dark_palette(true); }
};

TEST(Style, CaptureNamesMapToStylesAndPriorities) {
  DarkGuard g;
  set_dark_palette(true);
  struct Case {
    const char* name;
    std::optional<Rgb> fg;
    std::uint8_t priority;
  };
  const Rgb blue{0x7A, 0xA2, 0xF7}, green{0x9E, 0xCE, 0x6A}, purple{0xBB, 0x9A, 0xF7},
      comment{0x4A, 0x52, 0x70}, yellow{0xE0, 0xAF, 0x68}, text{0xC0, 0xCA, 0xF5};
  // The near misses matter: "text.title" has a colour and 90, while "text.title.x" falls to no
  // colour and 20, just as "Keyword" does for its capital letter.
  const Case cases[] = {
      {"function.method", blue, 90}, {"string.special", green, 100}, {"none", std::nullopt, 0},
      {"none.x", std::nullopt, 20},  {"text.title.x", std::nullopt, 20}, {"text.title", yellow, 90},
      {"keyword.control.return", purple, 90}, {"comment.line.documentation", comment, 100},
      {"variable.parameter", text, 10}, {"spell", std::nullopt, 20}, {"Keyword", std::nullopt, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capture_style(c.name).fg, c.fg) << c.name;
    EXPECT_EQ(capture_priority(c.name), c.priority) << c.name;
  }
  EXPECT_TRUE(capture_style("comment").italic);
  EXPECT_TRUE(capture_style("text.uri").underline);
  const TextStyle raw = capture_style("markup.raw.block");
  EXPECT_TRUE(raw.fg && raw.bg);
  const TextStyle strong = capture_style("text.strong");
  EXPECT_TRUE(strong.bold && !strong.fg && !strong.bg);
  set_dark_palette(false);
  EXPECT_EQ(capture_style("keyword").fg, (Rgb{0x98, 0x54, 0xF1}));
  EXPECT_TRUE(is_variable_capture("variable.builtin"));
  // Sharing the first letters is not enough; "variable.builtin" has a dot after the word.
  EXPECT_FALSE(is_variable_capture("variables"));
}

std::vector<std::pair<std::string, std::string>> flat(const std::vector<HighlightSpan>& spans) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : spans) {
    std::string tag = s.style == TextStyle{} ? "-" : s.style.italic ? "italic" : s.style.bold ? "bold" : "fg";
    // The colour checks come last and overwrite "italic" or "bold", so a keyword is tagged as one
    // whatever its font.
    if (s.style.fg == capture_style("keyword").fg) tag = "keyword";
    if (s.style.fg == capture_style("variable").fg) tag = "variable";
    out.emplace_back(std::string(s.text), tag);
  }
  return out;
}

TEST(Style, LineSpansCoverTheLineAndTheHighestPriorityWins) {
  // 15 bytes, with ends exclusive: "let" is 0 to 3, "x" 4 to 5 and the comment 11 to 15.
  const std::string line = "let x = 1; // c";
  auto cs = [](std::uint64_t s, std::uint64_t e, const char* n) {
    return CaptureSpan{s, e, capture_priority(n), capture_style(n)};
  };
  using P = std::vector<std::pair<std::string, std::string>>;
  // keyword (90) inside a variable (10) over the same bytes shows the keyword.
  EXPECT_EQ(flat(build_line_spans(line, {cs(0, 3, "variable"), cs(0, 3, "keyword")})),
            (P{{"let", "keyword"}, {" x = 1; // c", "-"}}));
  // The same spans in reverse order, so priority decides here and not position in the list.
  EXPECT_EQ(flat(build_line_spans(line, {cs(0, 3, "keyword"), cs(0, 3, "variable")})),
            (P{{"let", "keyword"}, {" x = 1; // c", "-"}}));
  // spell (20) inside a comment (100) keeps the comment's italics.
  EXPECT_EQ(flat(build_line_spans(line, {cs(11, 15, "comment"), cs(14, 15, "spell")})),
            (P{{"let x = 1; ", "-"}, {"// ", "italic"}, {"c", "italic"}}));
  // Equal priorities: the later span shows.
  EXPECT_EQ(flat(build_line_spans(line, {cs(4, 5, "text.strong"), cs(4, 5, "text.emphasis")})),
            (P{{"let ", "-"}, {"x", "italic"}, {" = 1; // c", "-"}}));
  // Spans past the end or empty are dropped; no spans gives one default piece.
  EXPECT_EQ(flat(build_line_spans(line, {cs(3, 3, "keyword"), cs(10, 99, "keyword")})),
            (P{{line, "-"}}));
  EXPECT_TRUE(build_line_spans("", {cs(0, 0, "keyword")}).empty());
}

}  // namespace style_test
}  // namespace synhl
