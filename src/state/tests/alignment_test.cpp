// Matching transcript words to lyric words, onset snapping, and the estimate
// of word starts from a track's peaks.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "state/align.hpp"

namespace sa = state::align;

namespace {

// Words are compared by these forms, so spellings that differ in case, punctuation or a folded
// accent must end up equal, as "Ça" and "ca" do. The U+011C and U+011D rows together fix the order
// of steps: folding looks at the original letter, and the lowercased result is not folded again.
TEST(Normalize, MatchingForms) {
  struct Case {
    const char* text;
    const char* form;
  };
  const Case cases[] = {
      {"Don't", "dont"},
      {"Ça", "ca"},
      {"ca", "ca"},
      {"ÉCOLE!", "ecole"},
      {"Ñandú", "nandu"},
      {"Łódź", "łodz"},  // U+0141 is not folded, its lowercase U+0142 would be
      {"\u011C", "\u011D"},  // not in the fold table: lowercased only
      {"\u011D", "g"},
      {"\u0130", "i"},  // folded before its two-character lowercase mapping applies
      {"Straße", "straße"},
      {"ΣΑ", "σα"},
      {"Ⅻ", "ⅻ"},  // a letter number
      {"½ 42", "½42"},
      {"कि", "कि"},  // the vowel sign is alphabetic though it is a mark
      {"日本", "日本"},
      {"...!? -- '", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sa::normalize(c.text), c.form) << c.text;

  // Starting from a string that is not empty shows that normalize_into appends and leaves the
  // existing content alone.
  std::string out = "x";
  sa::normalize_into("Ab", out);
  EXPECT_EQ(out, "xab");
}

// A block with samples of one magnitude has that magnitude as its RMS, whatever the sign, which
// makes the expected values easy to read off.
TEST(RmsEnvelope, BlocksOf160) {
  EXPECT_TRUE(sa::rms_envelope({}).empty());
  // One sample more than a full block forces a second block holding only the -2.
  std::vector<float> samples(161, 0.5f);
  samples[160] = -2.0f;
  const auto env = sa::rms_envelope(samples);
  ASSERT_EQ(env.size(), 2u);
  EXPECT_FLOAT_EQ(env[0], 0.5f);
  EXPECT_FLOAT_EQ(env[1], 2.0f);  // the short last block is its own mean

  std::vector<float> mixed(320, 0.0f);
  // Every other sample of the first block is 1, so the mean square is 80 / 160 = 0.5 and the RMS
  // its root, about 0.707.
  for (std::size_t i = 0; i < 160; i += 2) mixed[i] = 1.0f;
  EXPECT_FLOAT_EQ(sa::rms_envelope(mixed)[0], std::sqrt(0.5f));
  EXPECT_EQ(sa::rms_envelope(mixed).size(), 2u);

  // Five values in blocks of two leave a third block with the single value 2. If it were divided
  // by the full block length, the result would be lower.
  EXPECT_EQ(sa::block_rms(std::vector<float>{3, 4, 3, 4, 2}, 2).size(), 3u);
  EXPECT_FLOAT_EQ(sa::block_rms(std::vector<float>{3, 4, 3, 4, 2}, 2)[2], 2.0f);
  // A block length of zero must give an empty result, not a division by zero.
  EXPECT_TRUE(sa::block_rms(std::vector<float>{1, 2}, 0).empty());
}

TEST(PoorlyMatchedLines, FewerThanHalfOfTwoOrMoreWords) {
  // Only the number of words matters here, so they all have the same text.
  const auto line = [](std::size_t words) { return sa::AlignLine{std::vector<std::string>(words, "la"), 0}; };
  struct Case {
    std::vector<std::size_t> words;
    std::vector<std::size_t> matched;
    std::vector<std::size_t> want;
  };
  const Case cases[] = {
      {{1, 2, 3, 3, 4}, {0, 0, 1, 2, 2}, {1, 2}},  // one word never; 2 of 3 and 2 of 4 are enough
      {{2, 2, 2}, {2}, {1, 2}},                    // no count for a line: poorly matched
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<sa::AlignLine> lines;
    for (std::size_t n : c.words) lines.push_back(line(n));
    EXPECT_EQ(sa::poorly_matched_lines(lines, c.matched), c.want);
  }
  // The first ten only.
  const std::vector<sa::AlignLine> many(14, line(2));
  // All 14 lines lack a count and would qualify, so the size and the last index show that the list
  // stops after the first ten.
  EXPECT_EQ(sa::poorly_matched_lines(many, {}).size(), 10u);
  EXPECT_EQ(sa::poorly_matched_lines(many, {}).back(), 9u);
}

// An envelope that is silent before index from and constant after it, so its only rise is at from.
// One value stands for 10 ms: a step at 15 is an onset at 150 ms.
std::vector<float> step_at(std::size_t size, std::size_t from, float level = 1.0f) {
  std::vector<float> env(size, 0.0f);
  for (std::size_t i = from; i < size; ++i) env[i] = level;
  return env;
}

TEST(SnapToOnset, StrongestRiseWithinTheNextHundredMs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto with_nans = step_at(40, 15);
  // The NaN values fill indexes 5 to 9, ahead of the step at 15. The result must stay the 150 that
  // the same step gives without them.
  for (std::size_t i = 5; i < 10; ++i) with_nans[i] = nan;
  struct Case {
    const char* name;
    std::vector<float> env;
    std::int64_t time_ms;
    std::optional<std::uint64_t> snapped;
  };
  // 100 ms is index 10 and the search reaches ten values further, so a step at 20 is found and one
  // at 25 is not. It also starts no earlier than index 10: a time of 30 ms finds the step at 10
  // and returns 100. With 25 values, a search from 200 ms is cut at the end of the envelope and
  // still finds 230.
  const Case cases[] = {
      {"onset after the time", step_at(40, 15), 100, 150},
      {"onset before the time: the time itself", step_at(40, 12), 150, 150},
      {"onset beyond 100 ms", step_at(40, 25), 100, std::nullopt},
      {"onset exactly 100 ms later", step_at(40, 20), 100, 200},
      {"flat", std::vector<float>(40, 0.5f), 100, std::nullopt},
      {"rise of 0.01 is not enough", step_at(40, 15, 0.01f), 100, std::nullopt},
      {"rise of 0.02", step_at(40, 15, 0.02f), 100, 150},
      {"eleven values", step_at(11, 5), 0, std::nullopt},
      {"twelve values", step_at(12, 11), 10, 110},
      {"time 0 leaves no range", step_at(40, 10), 0, std::nullopt},
      {"near the end, shortened range", step_at(25, 23), 200, 230},
      {"past the end", step_at(25, 23), 400, std::nullopt},
      {"negative time", step_at(40, 10), -50, std::nullopt},
      {"early time searches from index 10", step_at(40, 10), 30, 100},
      {"values that are not numbers are skipped", with_nans, 100, 150},
      {"empty", {}, 100, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sa::snap_to_onset(c.env, c.time_ms), c.snapped) << c.name;
}

std::vector<sa::TranscriptWord> heard(std::vector<std::pair<std::string, std::int64_t>> words) {
  std::vector<sa::TranscriptWord> out;
  for (auto& [t, ms] : words) out.push_back({t, ms});
  return out;
}

sa::AlignLine line(std::vector<std::string> words, std::uint64_t start) { return {std::move(words), start}; }

// Matched words take the time they were heard. The others are spread evenly between their
// neighbours, with the line's start and end as the outer bounds.
TEST(AlignLines, OneLine) {
  struct Case {
    const char* name;
    sa::AlignLine line;
    std::vector<sa::TranscriptWord> transcript;
    // The right bound for words after the last match: with "b" heard at 2000 and an end of 4000,
    // "c" lands at 3000.
    std::uint64_t end_ms;
    std::vector<std::uint64_t> times;
    // Counts words matched to the transcript; interpolated ones are left out even though they have
    // a time.
    std::size_t matched;
  };
  // With no match, three words over 0 to 3000 divide it into four steps of 750. A single word
  // between 1000 and 2001 falls on 1500.5 and is expected as 1501. A word of punctuation has an
  // empty form, so "--" ignores the one heard at 150 and takes 200, halfway between 100 and 300.
  const Case cases[] = {
      {"all matched", line({"Hello", "World"}, 1000), heard({{"hello", 1100}, {"world,", 1600}}), 3000,
       {1100, 1600}, 2},
      {"middle matched: neighbours interpolated", line({"a", "b", "c"}, 1000), heard({{"b", 2000}}), 4000,
       {1500, 2000, 3000}, 1},
      {"nothing matched: one word takes the middle", line({"x"}, 1000), heard({}), 2001, {1501}, 0},
      {"nothing matched: even spread", line({"x", "y", "z"}, 0), heard({{"q", 5}}), 3000, {750, 1500, 2250}, 0},
      {"punctuation-only word is interpolated", line({"a", "--", "b"}, 0), heard({{"a", 100}, {"--", 150}, {"b", 300}}),
       1000, {100, 200, 300}, 2},
      {"folded letters match", line({"Ça", "Don't"}, 0), heard({{"ca", 100}, {"dont", 400}}), 1000, {100, 400}, 2},
      {"unfolded capital does not match its base letter", line({"\u011Co"}, 0), heard({{"go", 100}}), 1000, {500}, 0},
      {"unfolded capital matches itself", line({"\u011Co"}, 0), heard({{"\u011Co", 100}}), 1000, {100}, 1},
      // Word at 0 ms: its place is used, the lyric word stays unmatched and is interpolated.
      {"word heard at 0 ms", line({"a", "b"}, 0), heard({{"a", 0}, {"a", 600}, {"b", 800}}), 1000, {400, 800}, 1},
      {"decreasing times are raised", line({"a", "b"}, 0), heard({{"a", 900}, {"b", 300}}), 1000, {900, 900}, 2},
      {"line end before start uses the start", line({"a", "b"}, 2000), heard({}), 1000, {2000, 2000}, 0},
      {"no words", line({}, 500), heard({{"a", 600}}), 1000, {}, 0},
  };
  for (const auto& c : cases) {
    // The empty envelope leaves nothing to snap to, so matched words keep their transcript times
    // exactly.
    const auto got = sa::align_lines({c.line}, c.transcript, {}, c.end_ms);
    ASSERT_EQ(got.times.size(), 1u) << c.name;
    EXPECT_EQ(got.times[0], c.times) << c.name;
    EXPECT_EQ(got.matched, std::vector<std::size_t>{c.matched}) << c.name;
  }
}

TEST(AlignLines, SearchWindowOfTwelveWords) {
  // "target" 11 places past the cursor is found; 12 places is not, and nothing is skipped then.
  for (std::size_t filler : {11u, 12u}) {
    std::vector<sa::TranscriptWord> transcript;
    // Each filler has its own time, so the result shows which of them was matched.
    for (std::size_t i = 0; i < filler; ++i) transcript.push_back({"noise", static_cast<std::int64_t>(100 + i)});
    transcript.push_back({"target", 5000});
    // The second lyric word can only get 6000 if the cursor has moved past "target".
    transcript.push_back({"noise", 6000});
    const auto got = sa::align_lines({line({"target", "noise"}, 0)}, transcript, {}, 10000);
    if (filler == 11) {
      EXPECT_EQ(got.times[0], (std::vector<std::uint64_t>{5000, 6000}));
      EXPECT_EQ(got.matched[0], 2u);
    } else {
      // The second word matches the first noise at the unmoved cursor.
      EXPECT_EQ(got.times[0], (std::vector<std::uint64_t>{50, 100}));
      // Only "noise" was matched, at 100. "target" is interpolated halfway between the line start
      // 0 and that 100, which gives the 50 above.
      EXPECT_EQ(got.matched[0], 1u);
    }
  }
}

TEST(AlignLines, CursorIsSharedAcrossLines) {
  const std::vector<sa::AlignLine> lines{line({"la", "la"}, 0), line({"la"}, 2000), line({}, 2500), line({"end"}, 3000)};
  const auto transcript = heard({{"la", 100}, {"la", 900}, {"la", 2100}, {"la", 2200}, {"end", 3300}});
  const auto got = sa::align_lines(lines, transcript, {}, 5000);
  // The line without words keeps an empty entry and a zero count, so both results stay indexed
  // like the lines.
  EXPECT_EQ(got.times, (sa::WordTimesTable{{100, 900}, {2100}, {}, {3300}}));
  EXPECT_EQ(got.matched, (std::vector<std::size_t>{2, 1, 0, 1}));
}

TEST(AlignLines, MatchedWordsSnapToOnsets) {
  // The only rise is at index 105, which is 1050 ms. "a" at 1000 is within reach and moves there;
  // around 2500 the envelope is flat, so "b" keeps its transcript time.
  const auto env = step_at(300, 105);
  const auto got = sa::align_lines({line({"a", "b"}, 0)}, heard({{"a", 1000}, {"b", 2500}}), env, 3000);
  EXPECT_EQ(got.times[0], (std::vector<std::uint64_t>{1050, 2500}));
}

TEST(AlignLines, RetimingOneLineEndsAtTheNextLine) {
  std::vector<sa::AlignLine> lines;
  for (int i = 0; i < 10; ++i) {
    // The line number is part of each word, so a heard word can match in one line only.
    lines.push_back(line({"w" + std::to_string(i) + "a", "w" + std::to_string(i) + "b"},
                         static_cast<std::uint64_t>(i) * 10000));
  }
  const auto transcript = heard({{"w2a", 21000}});
  const std::uint64_t track_ms = 600000;
  EXPECT_EQ(sa::line_end_ms(lines, 2, track_ms), 30000u);
  // The last line has no successor and ends with the track.
  EXPECT_EQ(sa::line_end_ms(lines, 9, track_ms), track_ms);
  const auto got = sa::align_lines({lines[2]}, transcript, {}, sa::line_end_ms(lines, 2, track_ms));
  // "w2a" is heard at 21000. "w2b" is not heard and goes halfway to the line's end: (21000 +
  // 30000) / 2 = 25500.
  EXPECT_EQ(got.times[0], (std::vector<std::uint64_t>{21000, 25500}));
  EXPECT_LT(got.times[0].back(), lines[3].start_ms);
}

// '#' a loud bucket (half range 1), '.' a quiet one.
std::vector<std::pair<float, float>> peaks(const std::string& pattern) {
  std::vector<std::pair<float, float>> out;
  for (char c : pattern) out.push_back(c == '#' ? std::pair{-1.0f, 1.0f} : std::pair{0.0f, 0.0f});
  return out;
}

std::string rep(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

// Gaps and runs are judged by duration, not by bucket count. At 5 ms a gap of 15 buckets (75 ms)
// is bridged and one of 16 (80 ms) splits; a run of 7 (35 ms) is dropped and one of 8 (40 ms)
// stays. At 100 ms a single bucket is long enough for both.
TEST(FindLoudRuns, Estimates) {
  struct Case {
    const char* name;
    std::string pattern;
    // The window is in track time and so are the results: a window from 600 reports its first run
    // as 600, not 0. From 200 to 250 it holds no whole bucket of 100 ms and gives no estimate.
    std::uint64_t bucket_ms, start_ms, end_ms;
    std::size_t words;
    // Holds one start per word, or nothing when the runs cannot be brought to the word count.
    std::optional<std::vector<std::uint64_t>> starts;
  };
  // In "#..#.#...#" the runs start at 0, 300, 500 and 900 with gaps of two, one and three buckets.
  // Three words need one merge, so the gap of one closes and the run at 500 disappears into the
  // one at 300.
  const std::vector<Case> cases = {
      {"5 ms: gap of 15 buckets is bridged", rep('#', 10) + rep('.', 15) + rep('#', 10), 5, 0, 175, 1,
       std::vector<std::uint64_t>{0}},
      {"5 ms: gap of 16 buckets splits", rep('#', 10) + rep('.', 16) + rep('#', 10), 5, 0, 180, 2,
       std::vector<std::uint64_t>{0, 130}},
      {"5 ms: run of 7 buckets is dropped", rep('#', 7) + rep('.', 16) + rep('#', 20), 5, 0, 215, 1,
       std::vector<std::uint64_t>{115}},
      {"5 ms: run of 8 buckets stays", rep('#', 8) + rep('.', 16) + rep('#', 20), 5, 0, 220, 2,
       std::vector<std::uint64_t>{0, 120}},
      {"100 ms: every gap and run counts", "#.#", 100, 0, 300, 2, std::vector<std::uint64_t>{0, 200}},
      {"five runs, three words: one merge is not enough", "#.#.#.#.#", 100, 0, 900, 3, std::nullopt},
      {"five runs, four words: first of equal gaps merges", "#.#.#.#.#", 100, 0, 900, 4,
       std::vector<std::uint64_t>{0, 400, 600, 800}},
      {"three runs, two words: no merge", "#.#.#", 100, 0, 500, 2, std::nullopt},
      {"smallest gap merges", "#..#.#...#", 100, 0, 1000, 3, std::vector<std::uint64_t>{0, 300, 900}},
      {"runs cover less than a third", "#.........", 100, 0, 1000, 1, std::nullopt},
      {"window inside the peaks", "......##..#.", 100, 600, 1200, 2, std::vector<std::uint64_t>{600, 1000}},
      {"end clamped to the peaks", "......##..#.", 100, 600, 99999, 2, std::vector<std::uint64_t>{600, 1000}},
      {"end before start", "####", 100, 300, 100, 1, std::nullopt},
      {"empty window", "####", 100, 200, 250, 1, std::nullopt},
      {"bucket length 0", "####", 0, 0, 400, 1, std::nullopt},
      {"no words", "####", 100, 0, 400, 0, std::nullopt},
      {"silence counts as loud against a zero threshold", "....", 100, 0, 400, 1, std::vector<std::uint64_t>{0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sa::find_loud_runs(peaks(c.pattern), c.bucket_ms, c.start_ms, c.end_ms, c.words), c.starts) << c.name;
  }
}

TEST(FindLoudRuns, QuietBucketsMeasuredAgainstTheMean) {
  // Half ranges 1, 0.2, 1: the mean is 0.733, so the threshold 0.33 leaves the middle quiet.
  const std::vector<std::pair<float, float>> pairs{{-1.0f, 1.0f}, {-0.2f, 0.2f}, {-1.0f, 1.0f}};
  // The quiet middle bucket separates two runs, which start at buckets 0 and 2.
  EXPECT_EQ(sa::find_loud_runs(pairs, 100, 0, 300, 2), (std::vector<std::uint64_t>{0, 200}));
  // A pair whose maximum is below its minimum has no range.
  const std::vector<std::pair<float, float>> inverted{{-1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, 1.0f}};
  // If only the distance between the two values counted, the middle pair would be as loud as its
  // neighbours and all three would form a single run, too few for two words.
  EXPECT_EQ(sa::find_loud_runs(inverted, 100, 0, 300, 2), (std::vector<std::uint64_t>{0, 200}));
}

}  // namespace

namespace {

TEST(EstimateWordTimes, OneEntryPerLine) {
  // Buckets of 100 ms: line 0 (0-400 ms) has two loud runs, line 2 runs to the track's end.
  const auto pairs = peaks("#.#." "####" "##.#");
  std::vector<state::music::LyricLine> lines{
      {"two words", {}, 0},
      {"   ", {}, 400},  // blank
      {"a b", {}, 800},
  };
  EXPECT_EQ(sa::estimate_word_times(lines, pairs, 100, 1200), (sa::WordTimesTable{{0, 200}, {}, {800, 1100}}));
  // The same line with word tags, or a count that does not fit, gets an empty entry.
  lines[0].words = {{"two ", 0}, {"words", 200}};
  // Three words now face the same two loud runs, so no estimate fits.
  lines[2].text = "a b c";
  // Lines without an estimate keep an empty entry, so the table still has one row per line.
  EXPECT_EQ(sa::estimate_word_times(lines, pairs, 100, 1200), (sa::WordTimesTable{{}, {}, {}}));
  EXPECT_TRUE(sa::estimate_word_times({}, pairs, 100, 1200).empty());
}

}  // namespace
