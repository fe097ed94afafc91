// The lyric and subtitle files of the generated demo library parse into what
// the generator wrote beside them. Skipped when the library was not generated.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/music.hpp"
#include "zuvfe_test/prerequisite.hpp"

namespace fs = std::filesystem;
namespace sm = state::music;

namespace {

// Without ZUVFE_DEPS the path is empty. files_with turns that into an empty list, so both tests
// take their missing-prerequisite branch.
fs::path demo_root() {
  const char* deps = std::getenv("ZUVFE_DEPS");
  return deps ? fs::path(deps) / "demo-media" : fs::path();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> files_with(const fs::path& root, const std::string& ext) {
  std::vector<fs::path> out;
  // The check comes first because recursive_directory_iterator throws on a directory that does not
  // exist.
  if (root.empty() || !fs::is_directory(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
  }
  // Directory iteration has no fixed order; sorting keeps the order of the traces the same from
  // run to run.
  std::sort(out.begin(), out.end());
  return out;
}

// "[[500,1063],[3738]]" -> per-line word starts; the generator writes exactly this shape.
std::vector<std::vector<std::uint64_t>> read_word_starts(const std::string& text) {
  std::vector<std::vector<std::uint64_t>> out;
  std::vector<std::uint64_t>* line = nullptr;
  std::uint64_t value = 0;
  bool in_number = false;
  // Index 1 steps over the outer bracket. In the sample above, '[' then opens a row, ',' stores
  // 500, and ']' stores 1063 and closes the row.
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      in_number = true;
      continue;
    }
    // The number is stored before the brackets are looked at, since a ']' both ends the last
    // number and closes its row.
    if (in_number && line) line->push_back(value);
    in_number = false;
    value = 0;
    // emplace_back may move the earlier rows, but the pointer is replaced in the same statement,
    // so no stale one is used.
    if (c == '[') line = &out.emplace_back();
    if (c == ']') line = nullptr;
  }
  return out;
}

TEST(DemoLibrary, LyricFilesMatchTheirWordStarts) {
  const auto lrcs = files_with(demo_root(), ".lrc");
  if (lrcs.empty()) ZUVFE_MISSING_PREREQUISITE() << "no demo library under ZUVFE_DEPS";
  for (const auto& lrc : lrcs) {
    SCOPED_TRACE(lrc.string());
    const std::string source = slurp(lrc);
    const auto lines = sm::build_lyric_lines(source);
    std::size_t source_lines = 0;
    std::istringstream in(source);
    // Equal counts need one time tag on each non-empty source line: a metadata line would make the
    // source count larger, a repeated tag the parsed count.
    for (std::string l; std::getline(in, l);) source_lines += l.empty() ? 0 : 1;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(source_lines, lines.size());

    fs::path words = lrc;
    // "song.lrc" becomes "song.words.json". A lyric file without that neighbour gets just the line
    // count check above.
    words.replace_extension(".words.json");
    if (!fs::exists(words)) continue;
    const auto starts = read_word_starts(slurp(words));
    // This has to stop the test, because the loop below indexes both lists with the same i.
    ASSERT_EQ(starts.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].words.empty());
      // The file keeps hundredths of a second; the first word starts at the line's exact millisecond.
      ASSERT_FALSE(starts[i].empty());
      const auto first = static_cast<std::int64_t>(starts[i].front());
      // Rounding to hundredths moves a time by at most 5 ms, as with 1063 and 1060. Both sides are
      // signed because an unsigned difference would wrap when the tag is the earlier one.
      EXPECT_LE(std::abs(static_cast<std::int64_t>(lines[i].time_ms) - first), 5) << i;
      EXPECT_EQ(lines[i].time_ms % 10, 0u);
      // One start per white-space-separated word of the line.
      std::istringstream split(lines[i].text);
      std::size_t n = 0;
      for (std::string w; split >> w;) ++n;
      EXPECT_EQ(n, starts[i].size()) << i;
      if (i > 0) {
        EXPECT_LT(lines[i - 1].time_ms, lines[i].time_ms);
        // A line is current from its own start, and one millisecond earlier the line before it
        // still is. This relies on strictly rising times: of two equal ones the lookup returns the
        // later.
        EXPECT_EQ(sm::timed_index_at(lines, lines[i].time_ms), i);
        EXPECT_EQ(sm::timed_index_at(lines, lines[i].time_ms - 1), i - 1);
      }
    }
  }
}

TEST(DemoLibrary, SubtitleFilesGiveOrderedCues) {
  const auto vtts = files_with(demo_root(), ".vtt");
  if (vtts.empty()) ZUVFE_MISSING_PREREQUISITE() << "no demo library under ZUVFE_DEPS";
  for (const auto& vtt : vtts) {
    SCOPED_TRACE(vtt.string());
    const std::string source = slurp(vtt);
    const auto cues = sm::parse_timed_text(source);
    // Every generated file holds the title cue and one italic line.
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].start_ms, 200);
    EXPECT_EQ(cues[0].end_ms, 1400);
    EXPECT_FALSE(cues[0].text.empty());
    // The expected text has no tags, so this also checks that the italic markup was removed.
    EXPECT_EQ(cues[1], (sm::SubtitleCue{"A short demo clip.", 1600, 2800}));
  }
}

}  // namespace
