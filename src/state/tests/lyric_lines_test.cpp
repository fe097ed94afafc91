// Synced lyrics: time tags, word tags, caps, sorting, and the position lookups.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/music.hpp"

namespace sm = state::music;

namespace {

// `inside` is the text between the square brackets; nullopt means the tag is not a time.
struct TagCase {
  const char* inside;
  std::optional<std::uint64_t> ms;
};

// The result is minutes * 60000 + seconds * 1000 + fraction, so 123 minutes give 7380000. The
// fraction is scaled by its digits: ".3" is 300 ms, ".34" is 340. Digits are required on both
// sides of the single colon and after a dot, and a value beyond 64 bits is refused rather than
// wrapped.
TEST(LrcTime, ReadsMinutesSecondsAndFractions) {
  const TagCase cases[] = {
      {"00:12.34", 12340},
      {"01:02", 62000},
      {"00:75.00", 75000},  // seconds are not limited to 59
      {"00:12.3", 12300},
      {"00:12.345", 12345},
      {"00:12.3456", 12345},  // only the first three fraction digits count
      {"00:00.999999999999999999999", 999},
      {"123:00.00", 7380000},
      {"0:0", 0},
      {"", std::nullopt},
      {"12", std::nullopt},
      {"ar:Someone", std::nullopt},
      {"offset:500", std::nullopt},
      {"01:02:03", std::nullopt},
      {"00:12.", std::nullopt},
      {":12.00", std::nullopt},
      {"00:.50", std::nullopt},
      {"-1:00.00", std::nullopt},
      {"+1:00.00", std::nullopt},
      {" 1:00.00", std::nullopt},
      {"1:00.5a", std::nullopt},
      {"1:00.5.1", std::nullopt},
      {"18446744073709551616:00", std::nullopt},
      {"307445734561825861:00", std::nullopt},  // fits as minutes, not as milliseconds
  };
  for (const auto& c : cases) EXPECT_EQ(sm::parse_lrc_time(c.inside), c.ms) << '"' << c.inside << '"';
}

// A lyric line without its words, so that the table below can list times and texts alone.
struct Expected {
  std::uint64_t time_ms;
  std::string text;
};

// Drops the word times; WordTags compares those.
std::vector<Expected> shape(const std::vector<sm::LyricLine>& lines) {
  std::vector<Expected> out;
  for (const auto& l : lines) out.push_back({l.time_ms, l.text});
  return out;
}

// This and PrintTo are found by argument-dependent lookup, so they must stay in the namespace of
// Expected. Without PrintTo a failure would show raw bytes.
bool operator==(const Expected& a, const Expected& b) { return a.time_ms == b.time_ms && a.text == b.text; }
void PrintTo(const Expected& e, std::ostream* os) { *os << e.time_ms << ":\"" << e.text << '"'; }

struct LinesCase {
  const char* name;
  std::string input;
  std::vector<Expected> lines;
};

// Time tags are read from the start of a source line, with white space allowed between them, and
// each gives one entry with the same text. The first bracket that is not a time ends the run and
// stays in the text: "[00:12.00][ar:x]hey" gives "[ar:x]hey" at 12000. A line without a leading
// time tag gives nothing. The result is sorted by time, with equal times kept in file order.
TEST(LyricLines, TimeTagsAndTexts) {
  const LinesCase cases[] = {
      {"simple", "[00:12.34]Hello", {{12340, "Hello"}}},
      {"no fraction", "[01:02]x", {{62000, "x"}}},
      {"long seconds", "[00:75.00]x", {{75000, "x"}}},
      {"four fraction digits", "[00:12.3456]x", {{12345, "x"}}},
      {"repeated tags", "[00:10.00][00:20.00]chorus", {{10000, "chorus"}, {20000, "chorus"}}},
      {"space between tags", "[00:20.00]  [00:10.00] both", {{10000, "both"}, {20000, "both"}}},
      {"empty text", "[00:05.00]", {{5000, ""}}},
      {"metadata", "[ar:Someone]\n[offset:500]\n[al:x]", {}},
      {"no tag", "just words", {}},
      {"hours are no tag", "[01:02:03]x", {}},
      {"tag then metadata", "[00:12.00][ar:x]hey", {{12000, "[ar:x]hey"}}},
      {"unclosed second tag", "[00:12.00][00:13", {{12000, "[00:13"}}},
      {"indented and trailing space", "  \t[00:01.00] hi there \t", {{1000, "hi there"}}},
      {"carriage returns", "[00:02.00]b\r\n[00:01.00]a\r\n", {{1000, "a"}, {2000, "b"}}},
      {"sorted, equal times in file order",
       "[00:03.00]c\n[00:01.00]a1\n[00:02.00]b\n[00:01.00]a2",
       {{1000, "a1"}, {1000, "a2"}, {2000, "b"}, {3000, "c"}}},
      {"lone carriage return stays in the line", "[00:01.00]a\rb", {{1000, "a\rb"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(sm::build_lyric_lines(c.input)), c.lines) << c.name;
  }
}

TEST(LyricLines, RepeatedTagsShareTextAndWords) {
  // The tags stand in falling order, so this also checks the sort. Word times are absolute: both
  // copies hold the same ones, though the second copy starts 20 s later.
  const auto lines = sm::build_lyric_lines("[00:30.00][00:10.00]<00:10.00>la <00:10.50>la");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].time_ms, 10000u);
  EXPECT_EQ(lines[1].time_ms, 30000u);
  EXPECT_EQ(lines[0].words, lines[1].words);
  EXPECT_EQ(lines[0].text, "la la");
}

// `text` is the whole line with its time tags removed; `words` holds the timed pieces of it alone,
// so joining the words need not give the text.
struct WordsCase {
  const char* name;
  const char* input;
  const char* text;
  std::vector<sm::LyricWord> words;
};

// A word runs from its time tag to the next '<' and keeps its trailing space, hence "Hello ". A
// bracket that is no time also ends the word: in "a <b>x " just "a " is timed, and "<b>x " stays
// as plain text until the next valid tag. Blank pieces stay in the text but form no word.
TEST(LyricLines, WordTags) {
  const WordsCase cases[] = {
      {"two words", "[00:01.00]<00:01.00>Hello <00:01.50>world", "Hello world",
       {{"Hello ", 1000}, {"world", 1500}}},
      {"text before the first tag forms no word", "[00:01.00]Oh <00:02.00>yes", "Oh yes", {{"yes", 2000}}},
      {"tag that is no time stays", "[00:01.00]a <b>bold</b> c", "a <b>bold</b> c", {}},
      {"invalid tag between words", "[00:01.00]<00:01.00>a <b>x <00:02.00>y", "a <b>x y",
       {{"a ", 1000}, {"y", 2000}}},
      {"unclosed bracket keeps the rest", "[00:01.00]<00:01.00>a <00:02", "a <00:02", {{"a ", 1000}}},
      {"blank word is text but no word", "[00:01.00]<00:01.00>  <00:02.00>b", "  b", {{"b", 2000}}},
      {"trailing tag", "[00:01.00]<00:01.00>a <00:03.00>", "a ", {{"a ", 1000}}},
      {"greater-than alone", "[00:01.00]a > b", "a > b", {}},
  };
  for (const auto& c : cases) {
    const auto lines = sm::build_lyric_lines(c.input);
    // Lines without a valid word tag still give one line, with an empty word list.
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].text, c.text) << c.name;
    EXPECT_EQ(lines[0].words, c.words) << c.name;
  }
}

TEST(LyricLines, LongTextIsCutByCharacters) {
  std::string body;
  for (int i = 0; i < 600; ++i) body += "é";  // two bytes each: the cut counts characters
  const auto lines = sm::build_lyric_lines("[00:01.00]" + body);
  ASSERT_EQ(lines.size(), 1u);
  // The limit is 500 characters, which is 1000 bytes here. A cut at 500 bytes would leave 250
  // characters.
  EXPECT_EQ(lines[0].text, body.substr(0, 1000));

  const auto ascii = sm::build_lyric_lines("[00:01.00]" + std::string(600, 'x'));
  EXPECT_EQ(ascii.at(0).text, std::string(500, 'x'));
}

// Two separate limits are checked: 4,000 source lines read and 2,000 lyric lines produced.
TEST(LyricLines, SourceAndOutputCaps) {
  // A quarter of the source lines carry a tag: only the first 4,000 lines of text are read.
  std::string mixed;
  // Tagged lines are 3, 7, ... 3999, which makes 1000 within the first 4,000. If plain lines did
  // not count towards the limit, all 1250 tagged lines would come back.
  for (int i = 0; i < 5000; ++i) mixed += i % 4 == 3 ? "[00:01.00]t" + std::to_string(i) + "\n" : std::string("plain\n");
  const auto mixed_lines = sm::build_lyric_lines(mixed);
  ASSERT_EQ(mixed_lines.size(), 1000u);
  EXPECT_EQ(mixed_lines.back().text, "t3999");

  std::string many;
  // 1500 lines with two tags each would give 3000 entries. The limit applies while reading, before
  // the sort, so source lines from 1000 on are lost, not the latest times.
  for (int i = 0; i < 1500; ++i) many += "[00:02.00][00:01.00]x" + std::to_string(i) + "\n";
  const auto capped = sm::build_lyric_lines(many);
  ASSERT_EQ(capped.size(), 2000u);
  // The first 2,000 produced lines are lines 0..999 twice; sorted, the 1 s copies come first.
  EXPECT_EQ(capped.front().text, "x0");
  // Indexes 999 and 1000 are the border between the two groups: the last copy at 1 s and the first
  // at 2 s.
  EXPECT_EQ(capped[999].text, "x999");
  EXPECT_EQ(capped[999].time_ms, 1000u);
  EXPECT_EQ(capped[1000].time_ms, 2000u);
  EXPECT_EQ(capped.back().text, "x999");

  std::string fewer;
  for (int i = 0; i < 5000; ++i) fewer += (i < 4000 ? "x\n" : "[00:01.00]late\n");
  EXPECT_TRUE(sm::build_lyric_lines(fewer).empty());
}

// The 1999 lines and the first tag of the last line fill the 2000 places. Had the second tag been
// read, its entry at 1000 ms would have sorted to the front.
TEST(LyricLines, CapStopsBetweenTagsOfOneLine) {
  std::string text;
  for (int i = 0; i < 1999; ++i) text += "[00:05.00]a\n";
  text += "[00:09.00][00:01.00]last\n";
  const auto lines = sm::build_lyric_lines(text);
  ASSERT_EQ(lines.size(), 2000u);
  EXPECT_EQ(lines.back().text, "last");
  EXPECT_EQ(lines.back().time_ms, 9000u);  // the second tag of that line is not reached
}

TEST(Lyrics, FromReplyKeepsPlainAndFlag) {
  state::TrackLyrics reply;
  // "two" comes first in the text but second by time, so the reply's text must pass through the
  // same sort as build_lyric_lines.
  reply.synced = "[00:02.00]two\n[00:01.00]one";
  reply.plain = "one\ntwo";
  reply.instrumental = true;
  reply.word_times = state::WordTimesTable{{1, 2}};
  const auto lyrics = sm::lyrics_from_reply(reply);
  ASSERT_EQ(lyrics.lines.size(), 2u);
  EXPECT_EQ(lyrics.lines[0].text, "one");
  EXPECT_EQ(lyrics.plain, "one\ntwo");
  EXPECT_TRUE(lyrics.instrumental);
  // A default reply has no lyrics and gives an empty list, not a failure.
  EXPECT_TRUE(sm::lyrics_from_reply(state::TrackLyrics{}).lines.empty());
}

// Lines named l0, l1 and so on with no words. Times are passed in rising order, as
// build_lyric_lines would return them.
std::vector<sm::LyricLine> at(std::vector<std::uint64_t> times) {
  std::vector<sm::LyricLine> out;
  for (auto t : times) out.push_back({"l" + std::to_string(out.size()), {}, t});
  return out;
}

// nullopt means that no line has started yet. For 1000, 2000, 2000, 3000 at position 2000, three
// lines start at or before it, so the answer is index 2.
TEST(TimedIndex, FindsLastLineAtOrBefore) {
  struct Case {
    std::vector<std::uint64_t> times;
    std::uint64_t position;
    std::optional<std::size_t> index;
  };
  const Case cases[] = {
      {{}, 0, std::nullopt},
      {{}, 5000, std::nullopt},
      {{1000, 2000}, 999, std::nullopt},
      {{1000, 2000}, 1000, 0},
      {{1000, 2000}, 1999, 0},
      {{1000, 2000}, 2000, 1},
      {{1000, 2000}, UINT64_MAX, 1},
      {{0, 1000}, 0, 0},
      {{1000, 2000, 2000, 3000}, 2000, 2},  // the later of two equal times
      {{1000, 2000, 2000, 3000}, 2500, 2},
      {{5, 5, 5}, 5, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sm::timed_index_at(at(c.times), c.position), c.index) << c.position;
  }
}

// Progress is (position - start) / (next start - start), held within 0 to 1: (1500 - 1000) / (3000
// - 1000) = 0.25. The last line, and a line whose successor starts at the same time, have no span
// to divide by and give 1, even at a position before their start.
TEST(LineProgress, FractionOfTheLine) {
  struct Case {
    std::vector<std::uint64_t> times;
    std::size_t index;
    std::uint64_t position;
    float progress;
  };
  const Case cases[] = {
      {{1000, 3000}, 0, 500, 0.0f},  // before the start
      {{1000, 3000}, 0, 1000, 0.0f},
      {{1000, 3000}, 0, 1500, 0.25f},
      {{1000, 3000}, 0, 3000, 1.0f},
      {{1000, 3000}, 0, 9000, 1.0f},
      {{1000, 3000}, 1, 0, 1.0f},  // last line
      {{1000, 3000}, 1, 3500, 1.0f},
      {{2000, 2000, 4000}, 0, 2000, 1.0f},  // next line not later
      {{2000, 2000, 4000}, 1, 3000, 0.5f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(sm::line_progress(at(c.times), c.index, c.position), c.progress)
        << c.index << " @ " << c.position;
  }
}

}  // namespace
