#include "app/entry.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "api/files.hpp"
#include "app/runtime.hpp"
#include "command/version.hpp"
#include "gfx/tui/terminal.hpp"
#include "gfx/window/driver.hpp"
#include "synhl/grammar/registry.hpp"
#include "ui/layout/text.hpp"

namespace app {

namespace {
constexpr const char* kName = "zuvfe";
constexpr const char* kVersion = "0.9.0";

bool has(const std::vector<std::string>& args, std::string_view flag) {
  for (const auto& a : args)
    if (a == flag) return true;
  return false;
}

// The run error of the failing loop, written as the one "zuvfe: " line.
int fail_run(std::string_view loop, const std::string& text) {
  std::fprintf(stderr, "zuvfe: %.*s backend: %s\n", static_cast<int>(loop.size()), loop.data(), text.c_str());
  std::fflush(stderr);
  return 1;
}
}  // namespace

void configure_heap() {
  // Blocks from 64 KiB up (decoded posters, their scaled copies) get pages of
  // their own, so an evicted poster's memory goes back to the system instead
  // of staying in the heap. glibc's moving threshold would rise past the
  // poster size after the first free and keep them in the heap.
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
}

RunFlags parse_flags(const std::vector<std::string>& args) {
  return RunFlags{has(args, "--tv"), has(args, "--tui"), has(args, "--cpu"), has(args, "--gpu")};
}

RunMode choose_mode(const RunFlags& flags) {
  if (flags.terminal) return RunMode::Terminal;
  if (flags.cpu_only) return RunMode::Cpu;
  if (flags.gpu_only) return RunMode::Gpu;
  return RunMode::Auto;
}

gfx::window::WindowOptions window_options(const RunFlags& flags) {
  auto options = gfx::window::WindowOptions::new_("zuv");
  options.scale = flags.tv_mode ? 1.6f : 1.25f;
  options.decorations = false;
  options.fullscreen = false;
  options.maximized = true;
  return options;
}

namespace {

// While the terminal front end draws, what the program and the libraries it
// loads write on standard error (the sound library's complaints, the log)
// would land on its screen: the terminal's standard error goes to
// ~/.zuv/terminal.log instead, and comes back when the guard ends. A standard
// error that is not a terminal is where its caller wanted it and stays.
class StandardErrorToLog {
public:
  StandardErrorToLog() {
    if (::isatty(STDERR_FILENO) != 1) return;
    auto path = api::data_path("terminal.log");
    if (!path) return;
    const std::filesystem::path file(*path);
    (void)api::make_private_folders(file.parent_path().string());
    // The last runs' lines are kept, up to about a mebibyte and one older file.
    if (auto size = api::regular_file_size(*path); size && *size > (1u << 20))
      (void)std::rename(path->c_str(), (*path + ".old").c_str());
    const int log = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) return;
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || ::dup2(log, STDERR_FILENO) < 0) {
      if (saved_ >= 0) ::close(saved_);
      saved_ = -1;
    } else {
      path_ = std::move(*path);
      start_ = ::lseek(STDERR_FILENO, 0, SEEK_END);
    }
    ::close(log);
  }
  StandardErrorToLog(const StandardErrorToLog&) = delete;
  StandardErrorToLog& operator=(const StandardErrorToLog&) = delete;
  ~StandardErrorToLog() { restore(); }

  // The terminal's standard error again; the log file when this run wrote to it.
  std::optional<std::string> restore() {
    if (saved_ < 0) return std::nullopt;
    std::fflush(stderr);
    const bool wrote = ::lseek(STDERR_FILENO, 0, SEEK_END) > start_;
    (void)::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    if (!wrote) return std::nullopt;
    return path_;
  }

private:
  int saved_ = -1;
  off_t start_ = 0;
  std::string path_;
};

// Runs the front end; the App and its jobs are gone when it returns. Each
// front end has closed its window, or restored the terminal, before the
// runtime with the App goes: the jobs may take seconds to end, and the person
// sees the program gone at once.
int run_front_end(App app, RunMode mode, const RunFlags& flags) {
  if (mode == RunMode::Terminal) {
    StandardErrorToLog to_log;
    // The runtime with the App outlives the terminal's own standard error
    // coming back, so a job that does not end within the exit's bound is
    // named on the terminal, not in the log.
    AppRuntime runtime(std::move(app));
    auto result = gfx::tui::run_step([&runtime](gfx::input::FrameInput& in) { return runtime.frame(in); });
    // The terminal is itself again: a failure is told there.
    const auto log = to_log.restore();
    if (!result) {
      const int status = fail_run("terminal", result.error().text());
      if (log) std::fprintf(stderr, "zuvfe: what the run wrote on standard error is in %s\n", log->c_str());
      return status;
    }
    return 0;
  }
  const auto choice = mode == RunMode::Cpu   ? gfx::window::RendererChoice::Cpu
                     : mode == RunMode::Gpu ? gfx::window::RendererChoice::Gpu
                                            : gfx::window::RendererChoice::Auto;
  auto result = gfx::window::run_window(window_options(flags), AppRuntime(std::move(app)), choice);
  if (!result) return fail_run("window", result.error().text());
  return 0;
}

}  // namespace

int run_main(const std::vector<std::string>& args) {
  if (command::print_version_if_asked(args, kName, kVersion)) return 0;
  const RunFlags flags = parse_flags(args);
  const RunMode mode = choose_mode(flags);
  // One program per profile, held before any state file is read: a second
  // copy would rewrite the first one's queue and accounts and clear away its
  // downloads and temporaries.
  auto profile = api::hold_profile();
  if (!profile) {
    std::fprintf(stderr, "zuvfe: %s\n", profile.error().text().c_str());
    std::fflush(stderr);
    return 1;
  }
  if (mode == RunMode::Terminal) ui::layout::text::use_cell_metrics();
  App app = App::new_(flags.tv_mode, !flags.terminal);
  const std::shared_ptr<Jobs> jobs = app.jobs;
  const int status = run_front_end(std::move(app), mode, flags);
  // Highlighted code loads its grammars in the background, outside the App's jobs.
  const auto late_loads = synhl::grammar::stop_loads(exit_bound);
  report_late(late_loads, exit_bound);
  // A job that outlived the bound may still use what the process tears down
  // at exit: end without the teardown, as the named job has been reported.
  if (jobs->left_jobs_running() || !late_loads.empty()) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace app
