#pragma once
// Process usage statistics: a sampler job measures the program's CPU use
// once a second, keeps per-minute buckets of the last 24 hours, appends each
// finished minute to the history file and reads the file back at start; the
// overlay line summarises frame time, heap and CPU use.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/jobs.hpp"

namespace ui::stats {

using MonoClock = std::chrono::steady_clock;

struct LiveUsage {
  std::mutex lock;
  std::optional<float> power_watts;
  std::uint64_t process_memory = 0;
  float cpu_percent = 0;
};

struct MinuteBucket {
  std::uint64_t minute = 0;
  std::uint64_t cpu_sum = 0;    // percent × 1000 per sample
  std::uint64_t power_sum = 0;  // milliwatts per sample
  std::uint32_t cpu_count = 0;
  std::uint32_t power_count = 0;
  // Read from the file at start: already written, never appended again.
  bool from_file = false;
  friend bool operator==(const MinuteBucket& a, const MinuteBucket& b) {
    return a.minute == b.minute && a.cpu_sum == b.cpu_sum && a.power_sum == b.power_sum &&
           a.cpu_count == b.cpu_count && a.power_count == b.power_count;
  }
};

struct UsageHistory {
  std::mutex lock;
  std::deque<MinuteBucket> ring;
  std::optional<std::filesystem::path> path;
};

inline constexpr std::uint64_t window_minutes = 1440;
inline constexpr std::size_t compact_above_lines = 1500;

// The handle the application record owns for the whole run.
struct UsageStats {
  std::string overlay_text;
  float frame_ms_avg = 0;
  std::optional<MonoClock::time_point> last_tick;
  std::optional<MonoClock::time_point> last_refresh;
  std::shared_ptr<LiveUsage> live;
  std::shared_ptr<UsageHistory> history;
};

struct WindowAverages {
  enum Kind : std::uint8_t { CpuAndPower, CpuOnly, NoSamples };
  Kind kind = NoSamples;
  float power_watts = 0;
  float cpu_percent = 0;
  friend bool operator==(const WindowAverages&, const WindowAverages&) = default;
};

// The history file of an application: $APPDATA/<name>/power-history.csv; where
// APPDATA is not set, $XDG_DATA_HOME, else ~/.local/share, stands in for it.
std::optional<std::filesystem::path> history_path(std::string_view app_name);

// The sampler is the job "usage-sampler" of `jobs`, ending with it. One the
// system refuses is told on the standard error ("usage sampler: spawn
// failed: " and why); the figures then stay empty.
UsageStats start_history(std::string_view app_name, base::JobOwner& jobs);
UsageStats start(std::optional<std::filesystem::path> path, base::JobOwner& jobs);
UsageStats start_without_history(base::JobOwner& jobs);

std::vector<float> minute_series(const UsageStats& stats, std::uint64_t minutes);
WindowAverages window_averages(const UsageStats& stats, std::uint64_t minutes);
std::string overlay_text(const UsageStats& stats);

// True when the overlay text changed in this call; rebuilt at most once a
// second.
bool overlay_line(UsageStats& stats);

// ---- the steps, with their clocks passed in ----------------------------------

// Whole minutes since the Unix epoch on the wall clock (0 before the epoch).
std::uint64_t current_minute();
// The cutoff of a window of n minutes ending at `now_minute`.
constexpr std::uint64_t cutoff(std::uint64_t now_minute, std::uint64_t n) {
  return now_minute < n ? 0 : now_minute - n;
}

// Reads the file into buckets (marked as read from the file) and rewrites it
// when it held more than 1,500 lines.
std::deque<MinuteBucket> load_history(const std::filesystem::path& path, std::uint64_t now_minute);
// One line of the file, with its line feed.
std::string bucket_line(const MinuteBucket& b);
// Appends a line to the file, creating its folder; failures are ignored.
void append_line(const std::filesystem::path& path, const std::string& line);

// The sampler's previous reading.
struct CpuReading {
  MonoClock::time_point at;
  double cpu_seconds = 0;
};
// One sampler pass: the CPU seconds of the process (none when they could not
// be read), the monotonic time and the wall-clock minute of the pass.
void sampler_pass(LiveUsage& live, UsageHistory& history, std::optional<CpuReading>& previous,
                  std::optional<double> cpu_seconds, MonoClock::time_point now, std::uint64_t minute,
                  std::uint64_t process_memory);
// Adds a percent sample to the history at a minute.
void add_sample(UsageHistory& history, float percent, std::uint64_t minute);

std::vector<float> minute_series_at(UsageHistory& history, std::uint64_t minutes, std::uint64_t now_minute);
WindowAverages window_averages_at(UsageHistory& history, std::uint64_t minutes, std::uint64_t now_minute);
// The overlay step at a monotonic time, with the counter and flag passed in.
bool overlay_line_at(UsageStats& stats, MonoClock::time_point now, std::uint64_t live_bytes, bool allocator_active);
// The line from its pieces.
std::string format_overlay(float frame_ms, std::uint64_t live_bytes, bool allocator_active,
                           std::uint64_t process_memory, float cpu_percent, std::optional<float> power_watts);

// Float to u64 toward zero; negative or NaN give 0, values beyond give the
// maximum.
std::uint64_t to_u64_saturating(float v);

}  // namespace ui::stats
