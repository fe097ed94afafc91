#include "app/entry.hpp"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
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

// Runs the front end; the App and its jobs are gone when it returns.
int run_front_end(App app, RunMode mode, const RunFlags& flags) {
  if (mode == RunMode::Terminal) {
    auto result = gfx::tui::run(AppRuntime(std::move(app)));
    if (!result) return fail_run("terminal", result.error().text());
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
