// The editor's text form of word times, the save check, and the even spread.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/align.hpp"

namespace sa = state::align;
namespace sm = state::music;

namespace {

// The pairs put the time first for easy reading; LyricLine takes text, words and time, so the
// order is swapped here and the words stay empty.
std::vector<sm::LyricLine> lines_of(std::vector<std::pair<std::uint64_t, std::string>> spec) {
  std::vector<sm::LyricLine> out;
  for (auto& [t, text] : spec) out.push_back({text, {}, t});
  return out;
}

TEST(LineTimes, ParsesPieces) {
  struct Case {
    const char* text;
    std::vector<std::uint64_t> times;
  };
  // Runs of commas and spaces count as one separator, so empty pieces vanish. One leading plus and
  // leading zeros are accepted, up to the largest 64-bit value.
  const Case cases[] = {
      {"100, 250,  400", {100, 250, 400}},
      {"", {}},
      {" , ,, ", {}},
      {"+7", {7}},
      {"1 2,3", {1, 2, 3}},
      {"18446744073709551615", {UINT64_MAX}},
      {"0000012", {12}},
  };
  for (const auto& c : cases) {
    const auto got = sa::parse_line_times(c.text, 0);
    // The message is evaluated just when the check fails, so error() is not read on a success.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.times) << c.text;
  }
}

TEST(LineTimes, NamesTheFirstBadPiece) {
  struct Case {
    const char* text;
    std::size_t index;
    const char* error;
  };
  const Case cases[] = {
      {"1.5", 0, "line 1: \"1.5\" is not a millisecond time"},
      {"-5", 3, "line 4: \"-5\" is not a millisecond time"},
      {"10, x, y", 1, "line 2: \"x\" is not a millisecond time"},
      {"+", 0, "line 1: \"+\" is not a millisecond time"},
      {"++1", 0, "line 1: \"++1\" is not a millisecond time"},
      {"10\t20", 0, "line 1: \"10\t20\" is not a millisecond time"},  // only commas and spaces separate
      {"18446744073709551616", 0, "line 1: \"18446744073709551616\" is not a millisecond time"},
  };
  for (const auto& c : cases) {
    const auto got = sa::parse_line_times(c.text, c.index);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(LineTimes, FormatsOneTextPerLine) {
  // One time is written per word. U+3000 counts as white space, so the last line has two words,
  // and the empty line gives an empty text.
  const auto lines = lines_of({{12000, "one two three"}, {0, "a b"}, {5000, ""}, {6000, " spaced\u3000out "}});
  EXPECT_EQ(sa::format_line_times(lines, nullptr),
            (std::vector<std::string>{"12000, 12000, 12000", "0, 0", "", "6000, 6000"}));

  // Rows that fit are used; a row of the wrong length and a missing row fall back to the line's time.
  const sa::WordTimesTable table{{1, 2, 3}, {7}};
  EXPECT_EQ(sa::format_line_times(lines, &table),
            (std::vector<std::string>{"1, 2, 3", "0, 0", "", "6000, 6000"}));

  // What the editor writes reads back as the same table.
  const sa::WordTimesTable fitting{{1, 2, 3}, {4, 4}, {}, {9, 10}};
  const auto texts = sa::format_line_times(lines, &fitting);
  const auto back = sa::parse_word_time_fields(texts, lines);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, fitting);
}

// The field count is checked before any content: three fields fail on the count, although the
// first would also have too few times. Equal neighbouring times pass, a falling one does not.
// Times may lie before the line's own start: "1, 2, 3" is accepted for the line at 1000, and the
// error reported is the next line's.
TEST(WordTimeFields, SaveCheck) {
  const auto lines = lines_of({{1000, "hello big world"}, {2000, "bye"}});
  struct Case {
    std::vector<std::string> fields;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {{"1000, 1200, 1500", "2000"}, nullptr},
      {{"1000 1000 1000", "+2000"}, nullptr},
      {{"1000, 1200, 1500"}, "1 fields for 2 lyric lines"},
      {{"1", "2", "3"}, "3 fields for 2 lyric lines"},
      {{"1000, 1200", "2000"}, "line 1 has 3 words but 2 times"},
      {{"1, 2, 3", "4, 5"}, "line 2 has 1 words but 2 times"},
      {{"1000, 900, 1500", "2000"}, "line 1 times must be non-decreasing"},
      {{"1, 2, 3", "x"}, "line 2: \"x\" is not a millisecond time"},
      // The first failure wins, line by line.
      {{"1, 2", "x"}, "line 1 has 3 words but 2 times"},
  };
  for (const auto& c : cases) {
    const auto got = sa::parse_word_time_fields(c.fields, lines);
    if (!c.error) {
      EXPECT_TRUE(got.has_value()) << got.error().text();
    } else {
      ASSERT_FALSE(got.has_value()) << c.error;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  EXPECT_EQ(*sa::parse_word_time_fields({"1000, 1200, 1500", "2000"}, lines),
            (sa::WordTimesTable{{1000, 1200, 1500}, {2000}}));
}

TEST(SpreadWords, EvenOverTheLine) {
  const auto lines = lines_of({{1000, "a b c"}, {4000, "x"}, {4000, "y"}, {10000, "a b c d"}});
  struct Case {
    std::size_t index;
    std::size_t pieces;
    std::vector<std::uint64_t> times;
  };
  const Case cases[] = {
      {0, 3, {1000, 2000, 3000}},
      {0, 0, {}},
      {1, 2, {4000, 4000}},  // the next line starts at the same time: a span of 1 ms
      {3, 4, {10000, 11000, 12000, 13000}},  // last line: 4 s
      {2, 3, {4000, 6000, 8000}},
  };
  for (const auto& c : cases) EXPECT_EQ(sm::spread_words(lines, c.index, c.pieces), c.times) << c.index;
}

// A no-break space separates words, and two spaces make no empty word. The empty line stays as an
// entry without words, so indexes still match the lyric lines.
TEST(LineWords, SplitAtUnicodeSpace) {
  const auto lines = lines_of({{500, "first\u00A0light  on"}, {900, ""}});
  EXPECT_EQ(sa::line_words(lines), (std::vector<sa::AlignLine>{{{"first", "light", "on"}, 500}, {{}, 900}}));
}

}  // namespace
