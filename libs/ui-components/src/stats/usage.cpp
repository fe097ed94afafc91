/*
 * Samples the process's CPU time and resident memory in a background job and turns the figures
 * into a history file, chart series, averages and an overlay line. Start-up loads the old buckets
 * before the job begins; from then on each pass publishes the latest figures in LiveUsage and adds
 * a sample to the newest minute bucket of UsageHistory. The readers run on the caller's side and
 * take the same mutexes as the sampler. A bucket reaches the file only when a sample for another
 * minute arrives, so the newest one exists in memory alone.
 */
#include "ui-components/stats/usage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <condition_variable>
#include <system_error>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "base/utf8.hpp"
#include "ui-components/stats/allocator.hpp"

namespace ui::stats {

namespace fs = std::filesystem;

std::uint64_t to_u64_saturating(float v) {
  if (!(v > 0)) return 0;  // negative or NaN
  // The constant is 2^64, exact as a float and the first value that does not fit; converting it or
  // anything larger would be undefined behaviour.
  if (v >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::uint64_t current_minute() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative count converted to unsigned would become a huge minute number.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count()) / 60;
}

// A variable that is set but empty counts as not set. Without a usable variable there is no path,
// and start then keeps the history in memory only.
std::optional<fs::path> history_path(std::string_view app_name) {
  fs::path base;
  if (const char* a = std::getenv("APPDATA"); a != nullptr && *a != '\0') {
    base = a;
  } else if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x != '\0') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    base = fs::path(h) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / fs::path(std::string(app_name)) / "power-history.csv";
}

// ---- the history file -------------------------------------------------------

namespace {

// Reads the fields in the order bucket_line writes them: "7,1500,0,2,0" is minute 7 with two CPU
// samples that sum to 1500, an average of 0.75 percent. A field that does not parse, or fewer than
// five fields, rejects the line; text after a fifth comma is ignored.
std::optional<MinuteBucket> parse_line(std::string_view line) {
  std::uint64_t v[5];
  std::size_t field = 0;
  std::size_t start = 0;
  while (field < 5) {
    const std::size_t comma = line.find(',', start);
    const std::string_view f =
        line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    auto n = base::parse_unsigned(f);
    if (!n) return std::nullopt;
    v[field++] = *n;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (field < 5) return std::nullopt;
  MinuteBucket b;
  b.minute = v[0];
  b.cpu_sum = v[1];
  b.power_sum = v[2];
  b.cpu_count = static_cast<std::uint32_t>(v[3]);
  b.power_count = static_cast<std::uint32_t>(v[4]);
  // The mark keeps add_sample from appending this bucket again or adding new samples to it.
  b.from_file = true;
  return b;
}

// A single write may take only part of the data, so the loop drops what was written and goes on
// with the rest. An interrupted call is retried; other errors give false.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void rewrite(const fs::path& path, const std::deque<MinuteBucket>& ring) {
  std::string text;
  // The full text is built before the open, since O_TRUNC empties the file at once.
  for (const auto& b : ring) text += bucket_line(b);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)write_all(fd, text);
  ::close(fd);
}

}  // namespace

// Integers only, so parse_line recovers the sums exactly. The field order must stay in step with
// parse_line; from_file is not written.
std::string bucket_line(const MinuteBucket& b) {
  return fmt::format("{},{},{},{},{}\n", b.minute, b.cpu_sum, b.power_sum, b.cpu_count, b.power_count);
}

void append_line(const fs::path& path, const std::string& line) {
  std::error_code ec;
  // The error code keeps a failure from throwing; if the folder is missing afterwards, the open
  // below fails and the line is dropped.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)write_all(fd, line);
  ::close(fd);
}

std::deque<MinuteBucket> load_history(const fs::path& path, std::uint64_t now_minute) {
  std::deque<MinuteBucket> ring;
  std::ifstream in(path, std::ios::binary);
  if (!in) return ring;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return ring;
  const std::string text = ss.str();
  // Text that is not valid UTF-8 gives an empty history for this run. The return comes before the
  // rewrite, so the file keeps its content.
  if (!base::utf8::valid(text)) return ring;
  // The cutoff minute itself is still kept: at minute 10000 the buckets from 8560 on stay.
  const std::uint64_t cut = cutoff(now_minute, window_minutes);
  std::size_t lines = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line;
    // A last line without a line feed is parsed as well.
    if (nl == std::string::npos) {
      line = std::string_view(text).substr(pos);
      pos = text.size();
    } else {
      line = std::string_view(text).substr(pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      pos = nl + 1;
    }
    // Rejected and expired lines count too, because this measures the length of the file and not
    // of the ring.
    ++lines;
    if (auto b = parse_line(line); b && b->minute >= cut) ring.push_back(*b);
  }
  // The threshold lies above the 1440-minute window, so the file is not rewritten for every line
  // that expires.
  if (lines > compact_above_lines) rewrite(path, ring);
  return ring;
}

// ---- sampling ----------------------------------------------------------------

void add_sample(UsageHistory& history, float percent, std::uint64_t minute) {
  std::lock_guard lock(history.lock);
  auto& ring = history.ring;
  // A loaded bucket is never continued, even for the same minute, as its line is already in the
  // file. After a restart within a minute the ring can therefore hold two buckets for it, which
  // the averages simply add up.
  if (ring.empty() || ring.back().minute != minute || ring.back().from_file) {
    // The previous bucket is complete now, so this is where it is written, once. The history lock
    // is held during the write.
    if (!ring.empty() && history.path && !ring.back().from_file) append_line(*history.path, bucket_line(ring.back()));
    const std::uint64_t cut = cutoff(minute, window_minutes);
    while (!ring.empty() && ring.front().minute < cut) ring.pop_front();
    ring.push_back(MinuteBucket{minute, 0, 0, 0, 0, false});
  }
  // Thousandths of a percent keep the fraction in an integer sum: 12.5 percent adds 12500. A
  // negative or NaN percent adds 0 but still counts as a sample.
  ring.back().cpu_sum += to_u64_saturating(percent * 1000.0f);
  ring.back().cpu_count += 1;
}

void sampler_pass(LiveUsage& live, UsageHistory& history, std::optional<CpuReading>& previous,
                  std::optional<double> cpu_seconds, MonoClock::time_point now, std::uint64_t minute,
                  std::uint64_t process_memory) {
  // Stays 0 on the first pass, which has no earlier reading to compare with, and when the CPU time
  // could not be read.
  float percent = 0;
  if (cpu_seconds) {
    // Requiring time to have advanced avoids a division by zero below.
    if (previous && now > previous->at) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - previous->at).count();
      const double elapsed = static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
      // Relative to one core: 0.25 CPU seconds in one second give 25, and two fully busy threads
      // give about 200.
      percent = static_cast<float>((*cpu_seconds - previous->cpu_seconds) / elapsed * 100.0);
    }
    // Replaced only by a successful reading, so after a failed one the next percentage covers the
    // whole gap.
    previous = CpuReading{now, *cpu_seconds};
  }
  {
    // This lock is released before add_sample takes the history lock, so the two are not held
    // together here.
    std::lock_guard lock(live.lock);
    live.cpu_percent = percent;
    live.process_memory = process_memory;
  }
  // A failed reading adds no sample; counting it as 0 would pull the minute's average down.
  if (!cpu_seconds) return;
  add_sample(history, percent, minute);
}

namespace {

// CPU time of all threads of the process together, in seconds.
std::optional<double> process_cpu_seconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return std::nullopt;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Resident set size from /proc; 0 when it cannot be read.
std::uint64_t resident_bytes() {
  // The first two fields are total and resident size in pages, hence the multiplication: 500 pages
  // of 4096 bytes are 2,048,000 bytes.
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0;
  unsigned long long size = 0, resident = 0;
  const int n = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  return page > 0 ? resident * static_cast<std::uint64_t>(page) : 0;
}

// One sample a second until the token is cancelled.
void sampler_loop(const std::shared_ptr<LiveUsage>& live, const std::shared_ptr<UsageHistory>& history,
                  const base::CancelToken& token) {
  std::mutex lock;
  std::condition_variable cv;
  // The loop checks the token under this lock, so taking it before the notify keeps the wake-up
  // from falling between that check and the sleep, which could delay the end by up to a second.
  // The hook is declared after the mutex and the condition variable, and so is destroyed before
  // them.
  const auto hook = token.on_cancel([&] {
    { const std::lock_guard held(lock); }
    cv.notify_all();
  });
  std::optional<CpuReading> previous;
  while (!token.cancelled()) {
    const auto now = MonoClock::now();
    const auto cpu = process_cpu_seconds();
    sampler_pass(*live, *history, previous, cpu, now, current_minute(), resident_bytes());
    std::unique_lock held(lock);
    // The pause comes on top of the time a pass takes; sampler_pass divides by the time really
    // elapsed, so this does not distort the percentage.
    cv.wait_for(held, std::chrono::seconds(1), [&] { return token.cancelled(); });
  }
}

}  // namespace

UsageStats start(std::optional<fs::path> path, base::JobOwner& jobs) {
  auto live = std::make_shared<LiveUsage>();
  auto history = std::make_shared<UsageHistory>();
  // No lock is needed yet: the job that shares this object starts further down. The path is read
  // here before it is moved.
  if (path) history->ring = load_history(*path, current_minute());
  history->path = std::move(path);
  // Samples until the program ends. Without it the figures stay empty; the
  // program runs on, and says why on the standard error.
  auto sampler = jobs.try_start("usage-sampler", jobs.root(),
                                [live, history](const base::CancelToken& token) { sampler_loop(live, history, token); });
  if (sampler) sampler->release();
  else std::fputs(fmt::format("usage sampler: spawn failed: {}\n", sampler.error().text()).c_str(), stderr);
  UsageStats s;
  s.live = std::move(live);
  s.history = std::move(history);
  return s;
}

// Without a path, add_sample skips the file and buckets live only as long as the process.
UsageStats start_without_history(base::JobOwner& jobs) { return start(std::nullopt, jobs); }

UsageStats start_history(std::string_view app_name, base::JobOwner& jobs) { return start(history_path(app_name), jobs); }

// ---- readers -----------------------------------------------------------------

std::vector<float> minute_series_at(UsageHistory& history, std::uint64_t minutes, std::uint64_t now_minute) {
  // One average per bucket, oldest first, with zeros for minutes missing between two buckets:
  // minutes 10 and 13 get two zeros in between. Gaps before the first bucket and after the last
  // are not filled, so the result can be shorter than the window.
  std::lock_guard lock(history.lock);
  const std::uint64_t cut = cutoff(now_minute, minutes);
  std::vector<float> out;
  std::optional<std::uint64_t> prev;
  for (const auto& b : history.ring) {
    if (b.minute < cut) continue;
    if (prev && b.minute > *prev + 1) out.insert(out.end(), b.minute - *prev - 1, 0.0f);
    out.push_back(b.cpu_count == 0 ? 0.0f
                                   : static_cast<float>(b.cpu_sum) / static_cast<float>(b.cpu_count) / 1000.0f);
    prev = b.minute;
  }
  return out;
}

// Weights by samples, not by minutes: 60 samples at 10 percent and 20 at 50 percent give 1,600,000
// / 80 / 1000 = 20 percent.
WindowAverages window_averages_at(UsageHistory& history, std::uint64_t minutes, std::uint64_t now_minute) {
  std::lock_guard lock(history.lock);
  const std::uint64_t cut = cutoff(now_minute, minutes);
  std::uint64_t cpu_sum = 0, cpu_count = 0, power_sum = 0, power_count = 0;
  for (const auto& b : history.ring) {
    if (b.minute < cut) continue;
    cpu_sum += b.cpu_sum;
    cpu_count += b.cpu_count;
    power_sum += b.power_sum;
    power_count += b.power_count;
  }
  // Without CPU samples the kind is NoSamples, even if power was recorded.
  if (cpu_count == 0) return {};
  WindowAverages r;
  r.cpu_percent = static_cast<float>(cpu_sum) / static_cast<float>(cpu_count) / 1000.0f;
  if (power_count != 0) {
    r.kind = WindowAverages::CpuAndPower;
    r.power_watts = static_cast<float>(power_sum) / static_cast<float>(power_count) / 1000.0f;
  } else {
    r.kind = WindowAverages::CpuOnly;
  }
  return r;
}

// Needs stats from one of the start functions; a default-made UsageStats has no history to
// dereference.
std::vector<float> minute_series(const UsageStats& stats, std::uint64_t minutes) {
  return minute_series_at(*stats.history, minutes, current_minute());
}

WindowAverages window_averages(const UsageStats& stats, std::uint64_t minutes) {
  return window_averages_at(*stats.history, minutes, current_minute());
}

std::string overlay_text(const UsageStats& stats) { return stats.overlay_text; }

// ---- the overlay line ----------------------------------------------------------

std::string format_overlay(float frame_ms, std::uint64_t live_bytes, bool allocator_active,
                           std::uint64_t process_memory, float cpu_percent, std::optional<float> power_watts) {
  // Megabytes of 1,048,576 bytes. With 16.4 ms, an active counter at 12 MB, a process of 100 MB,
  // 7.6 percent and no power figure, the line reads "16ms · 12.0/100MB · 8% cpu".
  constexpr float mb = 1.0f / 1048576.0f;
  std::string s = fmt::format("{:.0f}ms", frame_ms);
  const float heap_mb = static_cast<float>(live_bytes) * mb;
  const float process_mb = static_cast<float>(process_memory) * mb;
  if (allocator_active && process_memory != 0) {
    s += fmt::format(" \u00b7 {:.1f}/{:.0f}MB", heap_mb, process_mb);
  } else if (allocator_active) {
    s += fmt::format(" \u00b7 {:.1f}MB", heap_mb);
  } else if (process_memory != 0) {
    s += fmt::format(" \u00b7 {:.0f}MB", process_mb);
  }
  s += fmt::format(" \u00b7 {:.0f}% cpu", cpu_percent);
  if (power_watts) {
    // Below one watt the figure switches to milliwatts: 0.25 shows as 250mW.
    if (*power_watts >= 1.0f) {
      s += fmt::format(" \u00b7 \u26a1{:.1f}W", *power_watts);
    } else {
      s += fmt::format(" \u00b7 \u26a1{:.0f}mW", *power_watts * 1000.0f);
    }
  }
  return s;
}

bool overlay_line_at(UsageStats& stats, MonoClock::time_point now, std::uint64_t live_bytes, bool allocator_active) {
  if (stats.last_tick) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *stats.last_tick).count();
    const auto whole = ns < 0 ? 0 : ns / 1000000000;
    const auto sub = ns < 0 ? 0 : ns % 1000000000;
    const float ms = (static_cast<float>(sub) / 1e9f + static_cast<float>(whole)) * 1000.0f;
    // Gaps of 100 ms or more are left out, so a pause between frames does not inflate the average.
    // An average of 0 means none yet and takes the first value as it is; later ones weigh a tenth:
    // 16 followed by 26 gives 17.
    if (ms < 100.0f) stats.frame_ms_avg = stats.frame_ms_avg == 0.0f ? ms : 0.1f * ms + 0.9f * stats.frame_ms_avg;
  }
  // Updated ahead of the once-a-second check, so the average follows every call and not just those
  // that rebuild the text.
  stats.last_tick = now;
  if (stats.last_refresh && now - *stats.last_refresh < std::chrono::seconds(1)) return false;
  stats.last_refresh = now;
  float cpu = 0;
  std::uint64_t memory = 0;
  std::optional<float> power;
  if (stats.live) {
    // The figures are copied out under the lock; formatting happens after its release and does not
    // hold up the sampler.
    std::lock_guard lock(stats.live->lock);
    cpu = stats.live->cpu_percent;
    memory = stats.live->process_memory;
    power = stats.live->power_watts;
  }
  std::string line = format_overlay(stats.frame_ms_avg, live_bytes, allocator_active, memory, cpu, power);
  if (line == stats.overlay_text) return false;
  stats.overlay_text = std::move(line);
  return true;
}

bool overlay_line(UsageStats& stats) {
  return overlay_line_at(stats, MonoClock::now(), LIVE_BYTES.load(), ALLOCATOR_ACTIVE.load(std::memory_order_relaxed));
}

}  // namespace ui::stats
