#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "ui/element/id.hpp"
#include "ui/layout/text.hpp"

namespace text = ui::layout::text;

namespace {

// A proportional face with a few odd widths: i 0.5, m 1.5, space 0.5, W 2,
// everything else 1; face 3 has bold variant 4 and italic variant 5.
float fake_char(char32_t c, gfx::font::FontId) {
  switch (c) {
    case U'i': return 0.5f;
    case U'm': return 1.5f;
    case U' ': return 0.5f;
    case U'W': return 2.0f;
    default: return 1.0f;
  }
}
float fake_text(std::string_view s, gfx::font::FontId f) {
  float w = 0;
  for (std::size_t i = 0; i < s.size();) w += fake_char(base::utf8::next(s, i), f);
  return w;
}
std::optional<gfx::font::FontId> fake_bold(gfx::font::FontId f) {
  return f == 3 ? std::optional<gfx::font::FontId>(4) : std::nullopt;
}
std::optional<gfx::font::FontId> fake_italic(gfx::font::FontId f) {
  return f == 3 || f == 4 ? std::optional<gfx::font::FontId>(5) : std::nullopt;
}

class Text : public ::testing::Test {
protected:
  void SetUp() override {
    auto m = text::font_module_metrics();
    m.char_width = fake_char;
    m.text_width = fake_text;
    m.bold_face = fake_bold;
    m.italic_face = fake_italic;
    text::set_metrics(m);
    text::set_cell_metrics_for_test(false);
  }
  void TearDown() override {
    text::set_cell_metrics_for_test(false);
    text::set_metrics(text::font_module_metrics());
  }
};

using V = std::vector<std::string>;

TEST_F(Text, MeasureSplitsAtLineFeeds) {
  EXPECT_EQ(text::measure("a\nbcd", 0, 2), (std::pair{6.0f, 2.0f}));
  EXPECT_EQ(text::measure("", 0, 1), (std::pair{0.0f, 1.0f}));
  EXPECT_EQ(text::measure("ab\n", 0, 1), (std::pair{2.0f, 2.0f}));
  EXPECT_EQ(text::measure("\xe4\xb8\xad\xe6\x96\x87", 0, 1), (std::pair{4.0f, 1.0f}));  // two wide characters
  EXPECT_EQ(text::measure("mi\nWW", 1, 0.5f), (std::pair{2.0f, 2.0f}));
}

TEST_F(Text, WrapLinesInCells) {
  struct Case {
    std::string text;
    float width;
    V lines;
  };
  const std::vector<Case> cases = {
      {"abcdefgh", 3, {"abc", "def", "gh"}},
      {"ab cd", 4, {"ab", "cd"}},
      {"ab  cd", 10, {"ab  cd"}},
      {"abc", 0.5f, {"a", "b", "c"}},
      {"     ", 2, {"  ", "  ", " "}},
      {"", 5, {""}},
      {"a\n", 5, {"a", ""}},
      {"  ab cd", 5, {"  ab", "cd"}},
      {"ab cdefghij", 4, {"ab", "cdef", "ghij"}},  // moved to its own line, then cut
      {"\xe4\xb8\xad", 1, {"\xe4\xb8\xad"}},  // a 2-cell character on a 1-cell line stays whole
  };
  for (const auto& c : cases) EXPECT_EQ(*text::wrap_lines(c.text, c.width, 0), c.lines) << c.text << " @" << c.width;
}

TEST_F(Text, WrapLinesProportional) {
  // Face 1: "mm" is 3 wide, the space 0.5.
  EXPECT_EQ(*text::wrap_lines("mm mm", 6.5f, 1), (V{"mm mm"}));
  EXPECT_EQ(*text::wrap_lines("mm mm", 6.4f, 1), (V{"mm", "mm"}));
  EXPECT_EQ(*text::wrap_lines("iiiiiiii", 2, 1), (V{"iiii", "iiii"}));
  EXPECT_EQ(*text::wrap_lines("W", 0.5f, 1), (V{"W"}));  // wider than a whole line: stays, overflows
  // After use_cell_metrics every face wraps in cells.
  text::set_cell_metrics_for_test(true);
  EXPECT_EQ(*text::wrap_lines("mm mm", 5, 1), (V{"mm mm"}));
}

TEST_F(Text, FitPrefixInBothModes) {
  EXPECT_EQ(text::fit_prefix("abc", 2.9f, 0), 2u);
  EXPECT_EQ(text::fit_prefix("abc", -1, 0), 0u);
  EXPECT_EQ(text::fit_prefix("abc", 3, 0), 3u);
  EXPECT_EQ(text::fit_prefix("abc", 100, 0), 3u);
  EXPECT_EQ(text::fit_prefix("a\xe4\xb8\xad", 2, 0), 1u);  // the wide character needs 2 more cells
  // Proportional: boundaries i 0.5, m 2.0, W 4.0; within 0.001 still fits.
  EXPECT_EQ(text::fit_prefix("imW", 1.9995f, 1), 2u);
  EXPECT_EQ(text::fit_prefix("imW", 1.99f, 1), 1u);
  EXPECT_EQ(text::fit_prefix("imW", 0.4f, 1), 0u);
  EXPECT_EQ(text::fit_prefix("imW", 4, 1), 3u);
  EXPECT_EQ(text::fit_prefix("\xc3\xa9i", 1.2f, 1), 2u);  // byte length, on a character boundary
}

TEST_F(Text, WrapCharsKeepsSeparatingSpacesOut) {
  using R = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  auto chars = [](std::string_view s) { return base::utf8::decode(s); };
  EXPECT_EQ(*text::wrap_chars(chars("a b"), 1, 0), (R{{0, 1}, {2, 3}}));
  EXPECT_EQ(*text::wrap_chars(chars(""), 4, 0), (R{{0, 0}}));
  EXPECT_EQ(*text::wrap_chars(chars("abcdefg"), 3, 0), (R{{0, 3}, {3, 6}, {6, 7}}));
  EXPECT_EQ(*text::wrap_chars(chars("ab cd ef"), 5, 0), (R{{0, 5}, {6, 8}}));
  EXPECT_EQ(*text::wrap_chars(chars("mm mm"), 3.2f, 1), (R{{0, 2}, {3, 5}}));
}

TEST_F(Text, ResolveFacesAndSynthesis) {
  EXPECT_EQ(text::resolve_bold(3, false), (std::pair<gfx::font::FontId, bool>{3, false}));
  EXPECT_EQ(text::resolve_bold(3, true), (std::pair<gfx::font::FontId, bool>{4, false}));
  EXPECT_EQ(text::resolve_bold(2, true), (std::pair<gfx::font::FontId, bool>{2, true}));
  EXPECT_EQ(text::resolve_italic(4, true), (std::pair<gfx::font::FontId, bool>{5, false}));
  text::set_cell_metrics_for_test(true);
  EXPECT_EQ(text::resolve_bold(5, true), (std::pair<gfx::font::FontId, bool>{5, true}));
  EXPECT_EQ(text::resolve_bold(3, true), (std::pair<gfx::font::FontId, bool>{3, true}));
}

TEST_F(Text, CachesShareListsAndEvictStaleEntries) {
  auto a = text::wrap_lines("shared list", 4, 1);
  auto b = text::wrap_lines("shared list", 4, 1);
  EXPECT_EQ(a.get(), b.get());

  text::clear_caches();
  // 4096 distinct widths, then 100 of the newest looked up again, then a miss.
  for (int i = 0; i < 4096; ++i) text::width("w" + std::to_string(i), 1);
  EXPECT_EQ(text::cache_sizes()[0], 4096u);
  text::width("w1", 1);  // hit: refreshed, stays
  text::width("fresh", 1);  // miss at tick 4098: entries stamped below 2050 go
  const auto left = text::cache_sizes()[0];
  EXPECT_EQ(left, 2047u + 1u + 1u);  // stamps 2050..4096, w1 and fresh
}

TEST(TextKeys, DigestLayout) {
  // "ab", 0xFF, the width's bits, the face, all little-endian.
  ui::element::SipHasher13 h;
  const std::uint8_t bytes[] = {'a', 'b', 0xFF, 0x00, 0x00, 0x80, 0x3F, 0x02, 0x00};
  h.write(std::span(bytes));
  EXPECT_EQ(text::text_key("ab", 1.0f, 2), h.finish());
}

}  // namespace

#include "gfx/font/embedded.hpp"
#include "gfx/font/font.hpp"

namespace text_test {

namespace {

TEST(TextWithFontModule, ProportionalWidthsComeFromTheRegisteredFace) {
  text::set_metrics(text::font_module_metrics());
  auto id = gfx::font::register_proportional(gfx::font::embedded::dm_sans_regular());
  ASSERT_TRUE(id) << id.error().text();
  const float w = text::width("Hello world", *id);
  EXPECT_EQ(w, gfx::font::text_width("Hello world", *id));
  EXPECT_GT(w, 0.0f);
  EXPECT_NE(w, 11.0f);  // not cell widths
  EXPECT_EQ(text::char_width(U'W', *id), gfx::font::char_width(U'W', *id));
  // Wrapping at the width of the wider word puts each word on its own line.
  const float word = std::max(text::width("Hello", *id), text::width("world", *id));
  const auto lines = text::wrap_lines("Hello world", word, *id);
  EXPECT_EQ(*lines, (std::vector<std::string>{"Hello", "world"}));
  EXPECT_EQ(text::measure("Hello world", 0, 1).first, 11.0f);  // face 0 stays in cells
}

}  // namespace

}  // namespace text_test
