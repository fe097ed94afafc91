// Timed-text cues: timestamps, cue bodies, markup removal, caps and order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/music.hpp"

namespace sm = state::music;

namespace {

// The form is minutes, seconds and a dot with at least three characters after it; hours in front
// are optional. Minutes and seconds must stay below 60, unlike in lyric tags, and a comma in place
// of the dot is refused.
TEST(CueTime, ReadsTimestamps) {
  struct Case {
    const char* stamp;
    std::optional<std::int64_t> ms;
  };
  // "01:02:03.004" is 3600000 + 120000 + 3000 + 4. Signs are accepted in some places: a leading
  // minus on the hours gives a negative time, and ".-12" is added as -12, so 1000 becomes 988.
  const Case cases[] = {
      {"1:02.500", 62500},
      {"01:02:03.004", 3723004},
      {"00:01.5009", 1500},  // beyond three digits is ignored
      {"00:00:01.000", 1000},
      {"100:00:00.000", 360000000},  // hours are not limited
      {"-1:00:00.000", -3600000},
      {"+00:01.000", 1000},
      {"00:01.-12", 988},  // the three characters read as a signed number
      {"00:01.5", std::nullopt},
      {"00:01.50", std::nullopt},
      {"00:01,000", std::nullopt},
      {"00:00:01,000", std::nullopt},
      {"00:60.000", std::nullopt},
      {"60:00.000", std::nullopt},
      {"00:-1.000", std::nullopt},
      {"01.000", std::nullopt},
      {"1:2:3:4.000", std::nullopt},
      {"00: 01.000", std::nullopt},
      {":01.000", std::nullopt},
      {"00:01.0a0", std::nullopt},
      {"00:01.00\xC3\xA9", std::nullopt},  // third byte is not a whole character
      {"00:01.000\xC3\xA9", 1000},
      {"9999999999999999:00:00.000", std::nullopt},  // does not fit in milliseconds
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sm::parse_cue_time(c.stamp), c.ms) << '"' << c.stamp << '"';
}

// An empty `cues` list means that the input gives no cue; parse_timed_text has no separate error
// result here.
struct CuesCase {
  const char* name;
  std::string input;
  std::vector<sm::SubtitleCue> cues;
};

// A cue is a timing line and the text lines after it, up to a blank line. Tags are removed, the
// lines are joined with line feeds, and just the ends of the whole text are trimmed, which is why
// "one \ntwo" keeps its inner space. An unclosed '<' cuts its own line and leaves the next one. A
// cue is dropped when its end is not after its start or when no text is left.
TEST(TimedText, Cues) {
  const CuesCase cases[] = {
      {"settings after the end", "WEBVTT\n\n00:01.000 --> 00:04.000 align:start\nHi\n\n", {{"Hi", 1000, 4000}}},
      {"italic markup removed", "00:01.000 --> 00:02.000\n<i>so</i> it <b>goes</b>\n", {{"so it goes", 1000, 2000}}},
      {"greater-than outside a tag stays", "00:01.000 --> 00:02.000\na > b\n", {{"a > b", 1000, 2000}}},
      {"unclosed less-than cuts its line", "00:01.000 --> 00:02.000\nkeep <cut this\nnext\n",
       {{"keep \nnext", 1000, 2000}}},
      {"entities stay", "00:01.000 --> 00:02.000\nTom &amp; Jerry\n", {{"Tom &amp; Jerry", 1000, 2000}}},
      {"lines joined and trimmed", "00:01.000 --> 00:02.000\r\n  one \r\ntwo  \r\n\r\n",
       {{"one \ntwo", 1000, 2000}}},
      {"no space around arrow", "00:01.000-->00:02.000\nx", {{"x", 1000, 2000}}},
      {"cue id lines are skipped", "1\n00:01.000 --> 00:02.000\nx\n\n2\n00:03.000 --> 00:04.000\ny\n",
       {{"x", 1000, 2000}, {"y", 3000, 4000}}},
      {"start equals end", "00:01.000 --> 00:01.000\nx\n", {}},
      {"end before start", "00:02.000 --> 00:01.000\nx\n", {}},
      {"seconds of 60", "00:60.000 --> 01:01.000\nx\n", {}},
      {"short fraction", "00:01.5 --> 00:02.000\nx\n", {}},
      {"comma fraction", "00:00:01,000 --> 00:00:02,000\nx\n", {}},
      {"blank after tag removal", "00:01.000 --> 00:02.000\n<i></i>\n", {}},
      {"nothing after arrow", "00:01.000 -->   \nx\n", {}},
      {"no text lines", "00:01.000 --> 00:02.000", {}},
      {"sorted by start, equal starts in file order",
       "00:05.000 --> 00:06.000\nc\n\n00:01.000 --> 00:02.000\na\n\n00:01.000 --> 00:03.000\nb\n",
       {{"a", 1000, 2000}, {"b", 1000, 3000}, {"c", 5000, 6000}}},
      // A failed timing line is an ordinary line: the next line can still start a cue.
      {"failed timing line", "00:01,000 --> 00:02,000\n00:03.000 --> 00:04.000\nz\n", {{"z", 3000, 4000}}},
  };
  // Whole cues are compared, so text, start, end and order must all match.
  for (const auto& c : cases) EXPECT_EQ(sm::parse_timed_text(c.input), c.cues) << c.name;
}

TEST(TimedText, CueBodyHoldsAtMostEightLines) {
  std::string text = "00:01.000 --> 00:02.000\n";
  // Lines l9 and l10 are past the limit. They hold no timing, so they are skipped and start no
  // cue.
  for (int i = 1; i <= 10; ++i) text += "l" + std::to_string(i) + "\n";
  const auto cues = sm::parse_timed_text(text);
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].text, "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8");

  // The ninth line is read as an ordinary line, so a timing line there starts the next cue.
  std::string tight = "00:01.000 --> 00:02.000\n";
  // Exactly eight body lines with no blank line after them, so the next timing line is the ninth.
  for (int i = 1; i <= 8; ++i) tight += "l\n";
  tight += "00:03.000 --> 00:04.000\nnext\n";
  const auto two = sm::parse_timed_text(tight);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1], (sm::SubtitleCue{"next", 3000, 4000}));
}

// Cues past the limit are dropped, and those already read are kept.
TEST(TimedText, AtMostTwentyThousandCues) {
  std::string text;
  // 32 bytes is the longest cue: 24 for the timing line with its line feed, and 8 for "c20000"
  // with two more.
  text.reserve(20001 * 32);
  for (int i = 0; i < 20001; ++i) text += "00:00.000 --> 00:01.000\nc" + std::to_string(i) + "\n\n";
  const auto cues = sm::parse_timed_text(text);
  ASSERT_EQ(cues.size(), 20000u);
  // All cues start at 0 and equal starts keep file order, so the last one is the 20,000th read,
  // numbered 19999.
  EXPECT_EQ(cues.back().text, "c19999");
}

}  // namespace
