#pragma once
// The log-file sink: once started, record lines travel over one process-wide
// channel to the "loglib-writer" thread, which appends them to a file (or to
// the standard error stream), rotates by size and by local day, and deletes
// old files. Also the readers that return the newest lines of a log file.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/error.hpp"

namespace loglib {

struct LogMessage {
  // One record line, without its newline.
  struct Line {
    std::string text;
  };
  // Answered once every message sent before it has been written out.
  struct Flush {
    std::promise<void> ack;
  };
  std::variant<Line, Flush> value;
};

// Unbounded; the writer closes it when it gives up, so that senders fail.
using LogChannel = base::Channel<LogMessage>;

struct LogConfig {
  std::optional<std::string> dir;   // folder of one file per local day
  std::optional<std::string> file;  // single file, rotated to "<file>.old"; wins over dir
  std::uint64_t max_file_bytes = 0;
  std::uint64_t retention_days = 0;
  std::uint64_t max_total_bytes = 0;

  [[nodiscard]] LogConfig with_dir(std::string d) const;
  [[nodiscard]] LogConfig with_file(std::string f) const;
};

// Starts the writer thread and routes every later record to it. Fails with
// "logger already initialized" when a sink is running. The writer is never
// joined: lines it still buffers when the process ends are lost unless
// flush_logger ran.
base::Result<void> init_logger(LogConfig config);

// Waits until the writer has written out every line sent before the call;
// returns at once when no sink runs or its writer is gone.
void flush_logger();

using WriterClock = std::function<std::chrono::system_clock::time_point()>;

// The writer thread's body: serves the channel until it is closed. The clock
// decides dates and rotation names (the system clock when empty).
void log_write_rotate(LogConfig config, std::shared_ptr<LogChannel> channel,
                      WriterClock clock = {});

// "<dir>/<stem>-logs-<YYYY-MM-DD>.jsonl" for the local date of `now`,
// creating the folder first.
std::string dated_log_path(const std::string& dir);
std::string dated_log_path(const std::string& dir, std::chrono::system_clock::time_point now);

// The program's file stem for dated names, "unknown" when it has none.
std::string log_file_stem();

// Deletes log files of the folder older than the retention, then the oldest
// ones while the folder's log files together exceed the cap. The file at
// `open_path` (the one the writer is appending to) is never deleted.
void prune_log_files(const std::string& dir, std::uint64_t retention_days,
                     std::uint64_t max_total_bytes);
void prune_log_files(const std::string& dir, std::uint64_t retention_days,
                     std::uint64_t max_total_bytes, std::chrono::system_clock::time_point now,
                     std::string_view open_path);

struct LogTail {
  std::vector<std::string> lines;  // newest first
  std::uint64_t total_bytes = 0;   // byte length of the lines, newlines not counted
  // A line was left out because it would not fit the budget; reading stops
  // there so that the lines returned are always the newest, without gaps.
  bool budget_reached = false;
};

// The newest non-blank lines of a file whose lengths fit the byte budget.
base::Result<LogTail> read_log_tail(const std::string& path, std::uint64_t budget);

// The same for a single log file followed by its "<path>.old" file while
// budget remains; a missing file reads as empty.
base::Result<LogTail> read_recent_log_lines(const std::string& path, std::uint64_t budget);

namespace detail {
// The global sending end, or null while no sink has been started.
const std::shared_ptr<LogChannel>* global_sender();
}  // namespace detail

}  // namespace loglib
