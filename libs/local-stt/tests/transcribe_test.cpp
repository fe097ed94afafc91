/*
 * These tests pin down how transcription turns model output into timed words, filters progress,
 * words its errors and cuts audio windows around a line. The first tests feed hand-made values to
 * pure helpers and compare exact results. The later ones load a model: first from unusable files,
 * then a test model that transcribes speech synthesised by espeak-ng, once in full and once
 * through a window. The end-to-end test needs that tool and the test model, and fails rather than
 * skips when either can't be had.
 */
#include "local-stt/transcribe.hpp"

#include <gtest/gtest.h>

#include "local-stt/audio.hpp"
#include "support.hpp"

namespace {

using stt::Segment;
using stt::Token;
using stt::TranscriptWord;

constexpr std::int32_t kEot = 50256;  // first special id of the multilingual vocabulary

// Returns at most n texts. Taking the smaller of n and the size keeps a short result from being
// read past its end; the comparison then fails with a readable difference.
std::vector<std::string> texts(const std::vector<TranscriptWord>& words, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < std::min(n, words.size()); ++i) out.push_back(words[i].text);
  return out;
}

TEST(Transcribe, WordsFromTokens) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::vector<TranscriptWord> want;
  };
  // Segment and token times count in units of 10 ms, word times in ms. In the first case the
  // segment starts at 100, so " Hello" gets 1000 although its token says 120. " wor" opens a new
  // word at 150, giving 1500, and "ld" and "." join it because they have no leading space.
  const Case cases[] = {
      {"words start at their first token; the first at the segment",
       {{100, {{" Hello", 1, 120}, {" wor", 2, 150}, {"ld", 3, 160}, {".", 4, 170}}}},
       {{" Hello", 1000}, {" world.", 1500}}},
      {"a first token without a space still starts at the segment",
       {{50, {{"Oh", 1, 70}, {" yes", 2, 90}}}},
       {{"Oh", 500}, {" yes", 900}}},
      {"special tokens are skipped",
       {{0, {{"[_BEG_]", 50363, 0}, {" hello", 5, 10}, {" world", 6, 30}, {"[_TT_150]", 50513, 150}}}},
       {{" hello", 0}, {" world", 300}}},
      {"words never span segments; empty texts change nothing",
       {{0, {{" a", 1, 0}, {"", 2, 5}, {"b", 3, 5}}}, {200, {{"c", 4, 210}}}, {300, {}}},
       {{" ab", 0}, {"c", 2000}}},
  };
  for (const auto& c : cases) EXPECT_EQ(stt::words_from_segments(c.segments, kEot), c.want) << c.name;
}

TEST(Transcribe, PercentFilter) {
  std::vector<int> got;
  stt::PercentFilter f([&](int p) { got.push_back(p); });
  // Leading zeros give no report, so 0 counts as already reported. The repeated 5 is reported
  // once, 120 is clamped to 100, and -3 is clamped to 0, which is reported because it differs from
  // the 100 before it.
  for (int p : {0, 0, 5, 5, 120, -3}) f.report(p);
  EXPECT_EQ(got, (std::vector<int>{5, 100, 0}));
}

TEST(Transcribe, ErrorTextsAndWindows) {
  EXPECT_EQ(stt::infer_error_text(-2), "Failed to calculate the spectrogram for some reason.");
  EXPECT_EQ(stt::infer_error_text(-6), "Failed to run the encoder.");
  EXPECT_EQ(stt::infer_error_text(-8), "Failed to run the decoder.");
  EXPECT_EQ(stt::infer_error_text(-9), "Failed to run the decoder.");
  EXPECT_EQ(stt::infer_error_text(-3),
            "Generic whisper error. Varies depending on the function. Error code: -3");
  // The literals are split after \xff because a hex escape would otherwise swallow the following b
  // as another digit. The cut-off sequence e2 82 becomes one replacement character, not two.
  EXPECT_EQ(stt::sanitize_utf8("a\xff" "b\xc3\xa9\xe2\x82"), "a\xef\xbf\xbd" "b\xc3\xa9\xef\xbf\xbd");

  struct Case {
    std::int64_t start, next;
    std::size_t samples;
    std::size_t first, last;
  };
  // Windows reach 800 ms beyond the line on both sides, at 16 samples per ms. Start 5000 gives
  // 4200, and next 9000 would give 9800 but is cut to the 8000 ms of audio.
  const Case cases[] = {
      {300, 2000, 16 * 10000, 0, 16 * 2800},              // first line: starts at 0
      {5000, 9000, 16 * 8000, 16 * 4200, 16 * 8000},      // last line: ends with the audio
      {10000, 12000, 16 * 8000, 0, 0},                    // past the audio: no window
  };
  for (const auto& c : cases) {
    const auto w = stt::line_window(c.start, c.next, c.samples);
    EXPECT_EQ(w.first, c.first) << c.start;
    EXPECT_EQ(w.last, c.last) << c.start;
  }
}

TEST(Transcribe, LoadFailures) {
  stt_test::TempDir dir;
  auto missing = stt::Context::load((dir.path() / "none.bin").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Failed to create a new whisper context.");
  stt_test::write_file(dir.path() / "junk.bin", "not a model");
  EXPECT_FALSE(stt::Context::load((dir.path() / "junk.bin").string()));
}

TEST(Transcribe, SpokenSentenceEndToEnd) {
  auto espeak = testkit::tool("espeak-ng");
  ASSERT_TRUE(espeak) << "needs espeak-ng: " << espeak.error().text();
  stt_test::TempDir dir;
  const auto wav_path = dir.path() / "line.wav";
  auto spoken = testkit::run({*espeak, "-w", wav_path.string(), "the quick brown fox jumps over the lazy dog"});
  // Both conditions matter: the tool must have been launched, and it must have exited with status
  // 0.
  ASSERT_TRUE(spoken && spoken->status == 0);
  const std::string bytes = stt_test::read_file(wav_path);
  auto samples = stt::parse_wav(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(samples) << samples.error().text();

  auto ctx = stt::Context::load(stt_test::test_model("small").string());
  ASSERT_TRUE(ctx) << ctx.error().text();
  std::vector<int> progress;
  auto words = stt::transcribe(**ctx, *samples, [&](int p) { progress.push_back(p); });
  ASSERT_TRUE(words) << words.error().text();
  // The test model hears the same script in any audio: "one two three four" from 0.5 s
  // on, and more when the audio lasts past 3 s. The first word starts with its segment.
  ASSERT_GE(words->size(), 4u);
  EXPECT_EQ(texts(*words, 4), (std::vector<std::string>{" one", " two", " three", " four"}));
  EXPECT_EQ((*words)[0].start_ms, 500);
  // Equal starts are allowed; only going backwards fails.
  for (std::size_t i = 1; i < words->size(); ++i) EXPECT_GE((*words)[i].start_ms, (*words)[i - 1].start_ms) << i;
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_NE(progress[i], progress[i - 1]);

  auto empty = stt::transcribe(**ctx, {}, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "infer: Input sample buffer was empty.");

  // The window starts 800 ms before the line: track time = window time + 200 ms.
  auto window = stt::transcribe_window(**ctx, *samples, 1000, 1500);
  ASSERT_TRUE(window) << window.error().text();
  ASSERT_GE(window->size(), 4u);
  EXPECT_EQ(texts(*window, 4), (std::vector<std::string>{" one", " two", " three", " four"}));
  // The first word is heard 500 ms into the window, and 500 + 200 = 700 on the track.
  EXPECT_EQ((*window)[0].start_ms, 700);
  for (const auto& w : *window) EXPECT_GE(w.start_ms, 200);
}

}  // namespace
