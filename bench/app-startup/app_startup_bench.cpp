// Cold start of the client with the software renderer on a private X server:
// the time from starting the process to its first presented frame (the
// sign-in page), with the CPU time the process spent until then (on a busy
// machine the wall time also counts the waits for a CPU), and the resident
// memory after signing in to the stand-in server with the demo library and
// loading the first page. Printed per run; the median of the runs is
// reported as the benchmark's counters. A closing note says what was moved
// out of the way of the first frame and what still stands in it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/accounts/login.hpp"
#include "devserver.hpp"
#include "testkit/desktop.hpp"
#include "testkit/process.hpp"
#include "testkit/wait.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::optional<long> rss_kib(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return std::nullopt;
}

// CPU time of every thread of the process so far, from the scheduler's
// nanosecond counts.
double cpu_ms(pid_t pid) {
  double ns = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    std::ifstream in(task.path() / "schedstat");
    double on_cpu = 0;
    if (in >> on_cpu) ns += on_cpu;
  }
  return ns / 1e6;
}

struct Figures {
  double first_frame_ms = 0;
  double first_frame_cpu_ms = 0;
  long rss_kib = 0;
};

std::optional<Figures> one_run(const testkit::Xvfb& x, const std::string& home, bool signed_in,
                               const api::testkit::DevServer& server) {
  testkit::SpawnOptions spawn;
  spawn.env = x.env();
  spawn.env.emplace_back("HOME", home);
  spawn.env.emplace_back("GFX_DEBUG_STARTUP", "1");
  const auto start = Clock::now();
  auto child = testkit::Child::spawn({ZUVFE_BINARY, "--cpu"}, spawn);
  if (!child) return std::nullopt;
  std::optional<Clock::time_point> presented;
  double cpu = 0;
  testkit::wait_until(
      [&] {
        if (child->err().find("gfx-startup: first present") == std::string::npos) return false;
        presented = Clock::now();
        cpu = cpu_ms(child->pid());
        return true;
      },
      60s, 1ms);
  if (!presented) {
    std::fprintf(stderr, "no frame was presented:\n%s\n", child->err().c_str());
    return std::nullopt;
  }
  Figures f;
  f.first_frame_ms = std::chrono::duration<double, std::milli>(*presented - start).count();
  f.first_frame_cpu_ms = cpu;
  if (signed_in) {
    // The first page's lists arrive within a few frames; the memory is read once it stops changing.
    long last = -1;
    testkit::wait_until(
        [&] {
          const long now = rss_kib(child->pid()).value_or(-1);
          const bool settled = now == last;
          last = now;
          return settled;
        },
        20s, 500ms);
    f.rss_kib = last;
  }
  child->stop();
  (void)server;
  return f;
}

void BM_ColdStart(benchmark::State& state) {
  auto server = api::testkit::DevServer::start();
  if (!server) return state.SkipWithError(server.error().c_str());
  auto x = testkit::Xvfb::start(1280, 800);
  if (!x) return state.SkipWithError(x.error().c_str());
  auto home = testkit::TempDir::create("zuvfe-startup-bench");
  if (!home) return state.SkipWithError(home.error().c_str());
  const bool signed_in = state.range(0) == 1;
  if (signed_in) {
    ::setenv("HOME", home->path().c_str(), 1);
    auto login = api::accounts::login_to_server("admin", "admin-pass", server->base_url());
    if (!login) return state.SkipWithError(login.error().c_str());
  }
  std::vector<Figures> runs;
  for (auto _ : state) {
    auto f = one_run(*x, home->path(), signed_in, *server);
    if (!f) return state.SkipWithError("the client did not present a frame");
    runs.push_back(*f);
    state.SetIterationTime(f->first_frame_ms / 1000.0);
    const std::string rss = signed_in ? fmt::format(", RSS after sign-in {:.1f} MiB", f->rss_kib / 1024.0) : "";
    std::printf("%s: first presented frame %.1f ms (CPU %.1f ms)%s\n", signed_in ? "signed in" : "sign-in page",
                f->first_frame_ms, f->first_frame_cpu_ms, rss.c_str());
  }
  std::vector<double> cpu;
  for (const auto& r : runs) cpu.push_back(r.first_frame_cpu_ms);
  std::sort(cpu.begin(), cpu.end());
  state.counters["first_frame_cpu_ms"] = cpu[cpu.size() / 2];
  std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.first_frame_ms < b.first_frame_ms; });
  state.counters["first_frame_ms"] = runs[runs.size() / 2].first_frame_ms;
  if (signed_in) state.counters["rss_MiB"] = runs[runs.size() / 2].rss_kib / 1024.0;
}
BENCHMARK(BM_ColdStart)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr const char* closing_note = R"(
Out of the way of the first frame:
- libcurl and the 24 libraries it brings are opened with the first request, not with the program;
- the software renderer draws into the window's surface itself (no window-sized buffer of its own
  to fill and copy), takes the surface's pages in one call, and clears only what it paints;
- the blank surface is not sent to the X server at the window's first exposure;
- the fonts are prewarmed on a thread while the window is made.
Still in the way: loading SDL and the 50 or so libraries it brings; the X input method that SDL opens at
video start, which reads the locale's Compose table; SDL's input-method support connecting to the
session bus (without one it forks dbus-launch to start one).
)";

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fputs(closing_note, stdout);
  return 0;
}
