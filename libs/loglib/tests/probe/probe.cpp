// Runs one logging scenario, named by the first argument, in a fresh process
// so that the tests control its environment and read its standard error.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/thread.hpp"
#include "loglib/log.hpp"
#include "loglib/perf.hpp"
#include "loglib/sink.hpp"

namespace {

using loglib::LogLevel;

// Sends one record per level in rising severity, each with the level's own name as its message.
// The reader can then tell from the list of messages alone which levels passed the threshold.
void levels() {
  LOGLIB_LOG(LogLevel::trace, "probe::levels", "trace");
  LOGLIB_LOG(LogLevel::debug, "probe::levels", "debug");
  LOGLIB_LOG(LogLevel::info, "probe::levels", "info");
  LOGLIB_LOG(LogLevel::warn, "probe::levels", "warn");
  LOGLIB_LOG(LogLevel::error, "probe::levels", "error");
}

// The function's name is part of the expected output: records logged without an explicit function
// carry "function":"resolve_streams", so renaming it breaks the test that reads them.
int resolve_streams() {
  // The quotes, apostrophe and newline make the JSON escaping visible in the record. The title is
  // passed before the client, yet the test expects the payload to list client first.
  const std::string title = "Tom \"T\" O'Neil\n";
  const std::string client = "web";
  const base::Error error("request failed: timeout");
  LOGLIB_LOG(LogLevel::info, "innertube::streams", "YouTube streams resolved",
             loglib::entry("title", title), loglib::entry("client", client));
  // Here the function is given explicitly and qualified, and the expected record keeps just its
  // last part, request_load. The field's key comes from the expression itself, so error.text() is
  // expected under "error.text".
  LOGLIB_LOG_IN(LogLevel::warn, "synhl::grammar", "synhl::grammar::request_load",
                "grammar load failed", LOGLIB_FIELD(error.text()));
  // A whole value becomes the payload itself: a bare string here, not an object with keys.
  LOGLIB_LOG(LogLevel::info, "synhl::grammar", "grammar manager ready",
             loglib::whole(std::string("no grammars")));
  return 0;
}

// Records are formed only when the level passes: arguments are not evaluated.
int counted = 0;
// The side effect is the point: the counter moves if and only if the logging macro evaluates its
// argument.
int count_evaluation() {
  ++counted;
  return counted;
}
void lazy() {
  LOGLIB_LOG(LogLevel::debug, "probe::lazy", "skipped", loglib::entry("n", count_evaluation()));
  // Goes to standard output, so the count stays apart from the record on standard error when debug
  // is enabled.
  std::printf("evaluated %d\n", counted);
}

// The 3000-byte filler makes the records long, so that a line written in pieces would be likely to
// show other threads' text inside it. The workers borrow filler and n_records by reference, which
// holds because they are joined before the function returns. The loop variable t is copied, since
// it changes while they run.
void threads(int n_threads, int n_records) {
  const std::string filler(3000, 'x');
  std::vector<std::thread> pool;
  for (int t = 0; t < n_threads; ++t) {
    auto worker = base::spawn_named(fmt::format("worker-{}", t), [&, t] {
      for (int i = 0; i < n_records; ++i) {
        LOGLIB_LOG(LogLevel::info, "probe::threads", "tick", loglib::entry("thread", t),
                   loglib::entry("seq", i), loglib::entry("filler", filler));
      }
    });
    if (!worker) {
      std::fprintf(stderr, "probe: %s\n", worker.error().c_str());
      // std::exit does not unwind the stack, so the pool is not destroyed here. Destroying threads
      // that are still joinable would call std::terminate.
      std::exit(1);
    }
    pool.push_back(std::move(*worker));
  }
  for (auto& th : pool) th.join();
}

void top_level_node_line_ranges() {
  auto span = loglib::PerfSpan::start(LogLevel::trace, "top_level_node_line_ranges",
                                      "synhl::highlight", "top_level_node_line_ranges",
                                      "libs/synhl/src/highlight", 666);
}

// The span uses the error level, so it passes the default threshold without LOG_LEVEL. It lives
// inside the try block and is therefore destroyed by unwinding, before the handler is entered.
void span_unwinding() {
  try {
    auto span = loglib::PerfSpan::start(LogLevel::error, "unwound", "probe::span", "span_unwinding",
                                        "probe.cpp", 7);
    throw std::runtime_error("leave early");
  } catch (const std::runtime_error&) {
  }
}

int sink_twice() {
  if (auto r = loglib::init_logger(loglib::LogConfig{}); !r) {
    std::printf("first: %s\n", r.error().c_str());
    return 1;
  }
  // The path cannot be opened, so a second start that got as far as its file would leave extra
  // output on standard error. The test allows one line there, the record below.
  auto second = loglib::init_logger(loglib::LogConfig{}.with_file("/nonexistent/never.jsonl"));
  std::printf("second: %s\n", second ? "ok" : second.error().c_str());
  LOGLIB_LOG(LogLevel::info, "probe::sink", "through the writer");
  loglib::flush_logger();
  return 0;
}

int writer_gone(const char* dir) {
  // Starting succeeds even if the folder cannot be created. The writer meets that failure later,
  // which is why the flush below has to come before the record.
  if (auto r = loglib::init_logger(loglib::LogConfig{}.with_dir(dir)); !r) {
    std::printf("init: %s\n", r.error().c_str());
    return 1;
  }
  loglib::flush_logger();  // returns once the writer has given up
  LOGLIB_LOG(LogLevel::info, "probe::sink", "nobody listens");
  loglib::flush_logger();
  return 0;
}

// Lines the writer still buffers at exit reach the file only with the flush.
int file_sink(const char* path, int n, bool flush) {
  loglib::LogConfig cfg = loglib::LogConfig{}.with_file(path);
  cfg.max_file_bytes = 1 << 20;
  if (auto r = loglib::init_logger(cfg); !r) {
    std::printf("init: %s\n", r.error().c_str());
    return 1;
  }
  // The index in the payload lets the test detect a missing or reordered line.
  for (int i = 0; i < n; ++i) LOGLIB_LOG(LogLevel::info, "probe::sink", "line", loglib::entry("i", i));
  if (flush) loglib::flush_logger();
  return 0;
}

}  // namespace

// Exit codes are 0 for a finished scenario, 1 for a failed start or thread and 2 for a bad command
// line. A scenario with too few arguments falls through to the last branch: "threads 6" gives argc
// 3, fails argc > 3 and ends with 2.
int main(int argc, char** argv) {
  const std::string_view scenario = argc > 1 ? argv[1] : "";
  if (scenario == "levels") {
    levels();
  } else if (scenario == "record") {
    return resolve_streams();
  } else if (scenario == "lazy") {
    lazy();
  } else if (scenario == "threads" && argc > 3) {
    threads(std::atoi(argv[2]), std::atoi(argv[3]));
  } else if (scenario == "span") {
    top_level_node_line_ranges();
    top_level_node_line_ranges();
  } else if (scenario == "span-unwinding") {
    span_unwinding();
  } else if (scenario == "sink-twice") {
    return sink_twice();
  } else if (scenario == "writer-gone" && argc > 2) {
    return writer_gone(argv[2]);
  } else if ((scenario == "file-sink" || scenario == "file-sink-exit") && argc > 3) {
    return file_sink(argv[2], std::atoi(argv[3]), scenario == "file-sink");
  } else {
    std::fprintf(stderr, "unknown scenario\n");
    return 2;
  }
  return 0;
}
