/*
 * Checks the usage statistics from stored history to the overlay line. load_history reads minute
 * buckets from a CSV file into a ring, sampler_pass adds readings to that ring and appends
 * finished minutes to the file, and the window functions average or chart it. Clock values,
 * minutes and CPU times are passed in, so those tests run without waiting; one test starts the
 * real background sampler and polls it. Sums are stored in thousandths, so 50 percent is 50000 and
 * 2.5 watts is 2500.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui-components/stats/usage.hpp"

namespace stats_test {

namespace {

namespace fs = std::filesystem;
using namespace ui::stats;
using std::chrono::milliseconds;

// Gives a test its own folder and removes it with its contents at the end of the scope. The
// process id separates parallel runs, and the clock count separates folders within one run.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("uic-stats-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// Creates the parent folders first. The temporary stream is flushed and closed at the end of its
// statement, so a following load sees the complete text.
void write(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

constexpr std::uint64_t now_minute = 29000000;  // some minute in 2025

// A line holds the minute, CPU sum, power sum, CPU count and power count. A bad line costs just
// itself. The age limit includes its end, so 1440 minutes back is taken and 1441 is not, and
// 4294967297 is 2^32 + 1, which leaves a count of 1.
TEST(UsageHistoryFile, LinesAreTakenOrSkippedOneByOne) {
  TempDir dir;
  const auto f = dir.path / "zuvfe" / "power-history.csv";
  const std::string m = std::to_string(now_minute - 10);
  struct Case {
    std::string line;
    bool taken;
  } cases[] = {
      {m + ",1254000,0,60,0", true},
      {m + ",1,2,3", false},                 // four fields
      {m + ",-1,0,1,0", false},              // a sign other than "+"
      {m + ", 1,0,1,0", false},              // a space after a comma
      {m + ",1,0,1,", false},                // empty fifth field
      {m + ",1,0,1,0,anything here", true},  // sixth field ignored
      {"+" + m + ",+5,0,+1,0", true},
      {m + ",18446744073709551616,0,1,0", false},  // beyond 64 bits
      {std::to_string(now_minute - 1441) + ",1,0,1,0", false},  // older than 24 hours
      {std::to_string(now_minute - 1440) + ",1,0,1,0", true},
      {m + ",1,0,4294967297,0", true},  // count keeps its low 32 bits
      {"", false},
  };
  std::string text;
  for (const auto& c : cases) text += c.line + "\n";
  text += m + ",7,0,1,0";  // a last line without a line feed still counts
  write(f, text);
  const auto ring = load_history(f, now_minute);
  // Starts at 1 for the unterminated last line, which is not in the table.
  std::size_t want = 1;
  for (const auto& c : cases) want += c.taken;
  // Has to stop the test on a mismatch, since the checks below index into the ring. Skipped lines
  // leave no slot, so ring[2] is the line with plus signs.
  ASSERT_EQ(ring.size(), want);
  EXPECT_EQ(ring[0].cpu_sum, 1254000u);
  EXPECT_EQ(ring[0].cpu_count, 60u);
  EXPECT_EQ(ring[2].cpu_sum, 5u);
  EXPECT_EQ(ring[4].cpu_count, 1u);
  EXPECT_TRUE(ring.back().from_file);
  EXPECT_EQ(ring.back().cpu_sum, 7u);
  // Few lines: the file is left as it was.
  EXPECT_EQ(read(f), text);
}

TEST(UsageHistoryFile, CarriageReturnsAndInvalidFiles) {
  TempDir dir;
  const auto f = dir.path / "h.csv";
  const std::string m = std::to_string(now_minute);
  write(f, m + ",1,0,1,0\r\n" + m + ",2,0,1,0\r\n");
  EXPECT_EQ(load_history(f, now_minute).size(), 2u);
  // The first line is valid by itself, but invalid bytes anywhere make the whole file count as
  // empty.
  write(f, m + ",1,0,1,0\n\xff\xfe\n");
  EXPECT_TRUE(load_history(f, now_minute).empty());  // not UTF-8: nothing
  EXPECT_TRUE(load_history(dir.path / "missing.csv", now_minute).empty());
}

TEST(UsageHistoryFile, MoreThan1500LinesAreCompactedToTheTakenLines) {
  // The limit counts the lines in the file, not the lines taken: 1500 leaves the file alone and
  // 1501 rewrites it.
  for (std::size_t lines : {1500u, 1501u}) {
    TempDir dir;
    const auto f = dir.path / "h.csv";
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
      // The first 1000 lines are 3000 to 2001 minutes old and are all dropped. The rest lie within
      // the day and repeat 100 minutes, and the repeats stay separate buckets, which gives 500 or
      // 501.
      const std::uint64_t minute = i < 1000 ? now_minute - 3000 + i : now_minute - 1400 + (i - 1000) % 100;
      text += std::to_string(minute) + ",100,0,1,0\n";
    }
    write(f, text);
    const auto ring = load_history(f, now_minute);
    EXPECT_EQ(ring.size(), lines - 1000);
    if (lines == 1500) {
      EXPECT_EQ(read(f), text);
    } else {
      std::string want;
      for (const auto& b : ring) want += bucket_line(b);
      EXPECT_EQ(read(f), want);
    }
  }
}

// The file already has a line for minute m, written by the earlier run. The new samples of that
// minute must open a second bucket, because merging them into the loaded one would mix values
// already on disk with new ones.
TEST(UsageSampler, MinuteChangesAppendEachMinuteOnceAcrossARestart) {
  TempDir dir;
  const auto f = dir.path / "app" / "power-history.csv";
  const std::uint64_t m = now_minute;
  // The previous run ended within this very minute.
  write(f, std::to_string(m - 1) + ",5000,0,1,0\n" + std::to_string(m) + ",20900,0,1,0\n");
  UsageHistory h;
  h.ring = load_history(f, m);
  h.path = f;
  LiveUsage live;
  std::optional<CpuReading> prev;
  // Any fixed starting point will do, as the passes use just the difference between two times.
  const auto t0 = MonoClock::time_point{} + std::chrono::hours(1);
  // The first pass reads 0 percent and counts as a sample of this minute.
  sampler_pass(live, h, prev, 10.0, t0, m, 0);
  EXPECT_EQ(live.cpu_percent, 0.0f);
  // CPU time rose by 0.5 s over 1 s of clock time, hence 50 percent. Together with the first
  // sample of 0 the bucket for m holds a sum of 50000 and a count of 2.
  sampler_pass(live, h, prev, 10.5, t0 + std::chrono::seconds(1), m, 0);
  EXPECT_NEAR(live.cpu_percent, 50.0f, 1e-3);
  sampler_pass(live, h, prev, 10.6, t0 + std::chrono::seconds(2), m + 1, 0);
  // A bucket is written when the minute moves on, so m + 1 reaches the file here, while m + 2
  // stays in memory.
  sampler_pass(live, h, prev, 10.7, t0 + std::chrono::seconds(3), m + 2, 0);
  // Read lines are never written again; this run's minutes once each.
  const auto text = read(f);
  EXPECT_EQ(text, std::to_string(m - 1) + ",5000,0,1,0\n" + std::to_string(m) + ",20900,0,1,0\n" +
                      std::to_string(m) + ",50000,0,2,0\n" + std::to_string(m + 1) + ",10000,0,1,0\n");
  // The old and the new bucket of minute m are both in the averages.
  const auto avg = window_averages_at(h, 60, m + 2);
  EXPECT_EQ(avg.kind, WindowAverages::CpuOnly);
  // Averages weigh samples, not buckets: the sums add up to 95900 over 1 + 1 + 2 + 1 + 1 = 6
  // samples, about 15.98 percent.
  EXPECT_NEAR(avg.cpu_percent, (5000.0 + 20900 + 50000 + 10000 + 10000) / 6 / 1000, 1e-3);
}

TEST(UsageSampler, FailedReadingsAndClockSetBack) {
  TempDir dir;
  const auto f = dir.path / "new" / "folder" / "h.csv";
  UsageHistory h;
  h.path = f;
  LiveUsage live;
  std::optional<CpuReading> prev;
  const auto t0 = MonoClock::time_point{} + std::chrono::hours(1);
  // A failed CPU reading adds no sample and leaves prev unset, yet the memory figure is still
  // updated.
  sampler_pass(live, h, prev, std::nullopt, t0, 100, 7);
  EXPECT_TRUE(h.ring.empty());
  EXPECT_FALSE(prev);
  EXPECT_EQ(live.process_memory, 7u);
  sampler_pass(live, h, prev, 1.0, t0, 100, 0);
  EXPECT_FALSE(fs::exists(f));  // the folder and file appear at the first minute change
  // A wall clock set back still closes the back bucket.
  sampler_pass(live, h, prev, 1.0, t0 + std::chrono::seconds(1), 99, 0);
  // Minute 99 after 100 also counts as a change, so the test for a new minute must be for a
  // different one, not a later one.
  EXPECT_EQ(read(f), "100,0,0,1,0\n");
  ASSERT_EQ(h.ring.size(), 2u);
  EXPECT_EQ(h.ring.back().minute, 99u);
}

// The series starts at the first bucket inside the window and fills missing minutes with zero; a
// bucket without samples is zero as well. Minute 40 comes last in the ring, as after a clock set
// back. When the window reaches it, it adds one value and no run of zeros, hence 5 + 1.
TEST(UsageSeries, GapsBecomeZerosAndTheWindowCutsTheFront) {
  UsageHistory h;
  h.ring = {MinuteBucket{100, 20000, 0, 2, 0}, MinuteBucket{101, 9000, 0, 3, 0}, MinuteBucket{104, 0, 0, 0, 0},
            MinuteBucket{40, 1000, 0, 1, 0}};
  EXPECT_EQ(minute_series_at(h, 60, 104), (std::vector<float>{10.0f, 3.0f, 0.0f, 0.0f, 0.0f}));
  // Both ends count, so a window of 3 at minute 104 covers 101 to 104, four values.
  EXPECT_EQ(minute_series_at(h, 3, 104), (std::vector<float>{3.0f, 0.0f, 0.0f, 0.0f}));
  // A window larger than the clock starts at minute 0.
  EXPECT_EQ(minute_series_at(h, 2000, 104).size(), 5u + 1u);
}

TEST(UsageAverages, KindsByWhatTheWindowHolds) {
  UsageHistory h;
  // Power samples alone do not make an average; without a CPU sample the kind is NoSamples.
  h.ring = {MinuteBucket{10, 0, 5000, 0, 2}};
  EXPECT_EQ(window_averages_at(h, 60, 10).kind, WindowAverages::NoSamples);
  h.ring.push_back(MinuteBucket{11, 30000, 0, 3, 0});
  const auto both = window_averages_at(h, 60, 11);
  EXPECT_EQ(both.kind, WindowAverages::CpuAndPower);
  EXPECT_FLOAT_EQ(both.power_watts, 2.5f);
  EXPECT_FLOAT_EQ(both.cpu_percent, 10.0f);
  // A window of 0 is still the current minute, which leaves out the power samples of minute 10.
  EXPECT_EQ(window_averages_at(h, 0, 11).kind, WindowAverages::CpuOnly);
  EXPECT_EQ(window_averages_at(h, 60, 200).kind, WindowAverages::NoSamples);
}

TEST(UsageSampler, StartsWithoutAHistoryFileAndSamplesEverySecond) {
  TempDir dir;
  ::setenv("APPDATA", dir.path.c_str(), 1);
  EXPECT_EQ(history_path("zuvfe"), dir.path / "zuvfe" / "power-history.csv");
  ::unsetenv("APPDATA");
  ::setenv("XDG_DATA_HOME", (dir.path / "xdg").c_str(), 1);
  EXPECT_EQ(history_path("zuvfe"), dir.path / "xdg" / "zuvfe" / "power-history.csv");
  ::unsetenv("XDG_DATA_HOME");

  base::JobOwner jobs;
  auto stats = start_without_history(jobs);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The sampler runs in the background, so the test polls for its first sample. The 20 second
  // limit turns a sampler that never delivers into a failed check below instead of a hang.
  while (window_averages(stats, 60).kind == WindowAverages::NoSamples && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(window_averages(stats, 60).kind, WindowAverages::CpuOnly);
  // Without a path the samples stay in memory, and nothing is created in the folder.
  EXPECT_FALSE(stats.history->path);
  EXPECT_TRUE(fs::is_empty(dir.path));
}

// Memory is shown in units of 2^20 bytes: 44354765 / 1048576 is 42.3. Of the two memory figures, a
// missing one is left out, and the whole piece disappears when both are. Power below 1 W is
// written in milliwatts.
TEST(OverlayLine, Pieces) {
  EXPECT_EQ(format_overlay(16, 44354765, true, 0, 7.2f, std::nullopt), "16ms \u00b7 42.3MB \u00b7 7% cpu");
  EXPECT_EQ(format_overlay(16, 44354765, true, 200u << 20, 7.2f, std::nullopt),
            "16ms \u00b7 42.3/200MB \u00b7 7% cpu");
  EXPECT_EQ(format_overlay(16, 44354765, false, 0, 7.2f, std::nullopt), "16ms \u00b7 7% cpu");
  EXPECT_EQ(format_overlay(16, 44354765, false, 3u << 20, 0, std::nullopt), "16ms \u00b7 3MB \u00b7 0% cpu");
  EXPECT_EQ(format_overlay(0, 0, false, 0, 150.4f, 0.4f), "0ms \u00b7 150% cpu \u00b7 \u26a1400mW");
  EXPECT_EQ(format_overlay(0, 0, false, 0, 1, 1.0f), "0ms \u00b7 1% cpu \u00b7 \u26a11.0W");
  EXPECT_EQ(format_overlay(0, 0, false, 0, 1, 12.34f), "0ms \u00b7 1% cpu \u00b7 \u26a112.3W");
}

TEST(OverlayLine, RebuildsAtMostOnceASecondAndSmoothsFrameTimes) {
  UsageStats s;
  s.live = std::make_shared<LiveUsage>();
  s.live->cpu_percent = 7.2f;
  const auto t0 = MonoClock::time_point{} + std::chrono::hours(1);
  EXPECT_TRUE(overlay_line_at(s, t0, 44354765, true));
  EXPECT_EQ(s.overlay_text, "0ms \u00b7 42.3MB \u00b7 7% cpu");
  // Too early for a rebuild, but the frame time is recorded all the same.
  EXPECT_FALSE(overlay_line_at(s, t0 + milliseconds(16), 44354765, true));
  EXPECT_FLOAT_EQ(s.frame_ms_avg, 16.0f);  // the first interval is taken whole
  // A 250 ms pause leaves the average alone.
  EXPECT_FALSE(overlay_line_at(s, t0 + milliseconds(266), 1, true));
  EXPECT_FLOAT_EQ(s.frame_ms_avg, 16.0f);
  auto t = t0 + milliseconds(266);
  for (int i = 0; i < 100; ++i) {
    t += milliseconds(33);
    overlay_line_at(s, t, 44354765, true);
  }
  // A hundred frames of 33 ms are enough for the smoothed value to move from 16 to 33.
  EXPECT_NEAR(s.frame_ms_avg, 33.0f, 0.01f);
  EXPECT_EQ(s.overlay_text, "33ms \u00b7 42.3MB \u00b7 7% cpu");
  // A second later with nothing changed: rebuilt, equal, false.
  t += std::chrono::seconds(2);
  // Clearing the last tick keeps the jump in time from being measured as a frame. The return value
  // says whether the text changed, not whether it was rebuilt.
  s.last_tick.reset();
  EXPECT_FALSE(overlay_line_at(s, t, 44354765, true));
  s.live->power_watts = 0.4f;
  t += std::chrono::seconds(1);
  s.last_tick.reset();
  EXPECT_TRUE(overlay_line_at(s, t, 44354765, true));
  EXPECT_EQ(s.overlay_text, "33ms \u00b7 42.3MB \u00b7 7% cpu \u00b7 \u26a1400mW");
}

// Converting a float that is out of range or not a number directly to an integer is undefined in
// C++, so these inputs need fixed results. Values within range lose their fraction.
TEST(UsageFloat, SaturatingConversion) {
  EXPECT_EQ(to_u64_saturating(-1.0f), 0u);
  EXPECT_EQ(to_u64_saturating(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(to_u64_saturating(1e30f), UINT64_MAX);
  EXPECT_EQ(to_u64_saturating(20900.7f), 20900u);
}

}  // namespace

}  // namespace stats_test
