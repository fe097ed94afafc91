// Cold start of the client with the software renderer on a private X server
// of 1920 x 1080, with a session bus as on a desktop: the time from starting the process to its first presented
// frame (the sign-in page, or the home page while its lists are on their way),
// and, signed in to the stand-in server with the demo library, to the first
// presented frame of the home page with its three lists in it: the whole
// process, from its start. With each the CPU time the process spent until then
// (on a busy machine the wall time also counts the waits for a CPU), and the
// resident memory once the first page has settled. Printed per run; the
// median of the runs is reported as the benchmark's counters. A closing note
// says what was moved out of the way of the first frame and what still stands
// in it.
//
// STARTUP_BENCH_BASELINE=/path/to/another/zuvfe runs that build too, in turn
// with this one (which goes first alternates), so a change is measured
// against its parent side by side.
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
#include "testkit/session_bus.hpp"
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
  double home_ms = 0;  // signed in: the home page with its lists presented
  double home_cpu_ms = 0;
  long rss_kib = 0;
};

// The first present traced after `mark` in the trace, or none.
bool presented_after(const std::string& err, std::string_view mark) {
  const auto at = err.find(mark);
  if (at == std::string::npos) return false;
  return err.find(" present at ", at) != std::string::npos;
}

std::optional<Figures> one_run(const std::string& binary, const testkit::Xvfb& x, const testkit::SessionBus& bus,
                               const std::string& home, bool signed_in) {
  testkit::SpawnOptions spawn;
  spawn.env = x.env();
  spawn.env.push_back(bus.env());
  spawn.env.emplace_back("HOME", home);
  spawn.env.emplace_back("GFX_DEBUG_STARTUP", "1");
  const auto start = Clock::now();
  auto child = testkit::Child::spawn({binary, "--cpu"}, spawn);
  if (!child) return std::nullopt;
  Figures f;
  bool first = false, home_shown = false;
  testkit::wait_until(
      [&] {
        const std::string err = child->err();
        if (!first && err.find("gfx-startup: first present") != std::string::npos) {
          first = true;
          f.first_frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          f.first_frame_cpu_ms = cpu_ms(child->pid());
        }
        if (signed_in && !home_shown && presented_after(err, "gfx-startup: home lists in view")) {
          home_shown = true;
          f.home_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          f.home_cpu_ms = cpu_ms(child->pid());
        }
        return first && (home_shown || !signed_in);
      },
      60s, 1ms);
  if (!first || (signed_in && !home_shown)) {
    std::fprintf(stderr, "%s was not presented:\n%s\n", first ? "the home page with its lists" : "no frame",
                 child->err().c_str());
    return std::nullopt;
  }
  if (signed_in) {
    // The posters arrive within a few frames; the memory is read once it stops changing.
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
  return f;
}

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_ColdStart(benchmark::State& state) {
  auto server = api::testkit::DevServer::start();
  if (!server) return state.SkipWithError(server.error().c_str());
  auto x = testkit::Xvfb::start(1920, 1080);
  if (!x) return state.SkipWithError(x.error().c_str());
  // A desktop session has its bus, which the media controls and the input
  // method connect to at the start.
  auto bus = testkit::SessionBus::start();
  if (!bus) return state.SkipWithError(bus.error().c_str());
  auto home = testkit::TempDir::create("zuvfe-startup-bench");
  if (!home) return state.SkipWithError(home.error().c_str());
  const bool signed_in = state.range(0) == 1;
  if (signed_in) {
    ::setenv("HOME", home->path().c_str(), 1);
    auto login = api::accounts::login_to_server("admin", "admin-pass", server->base_url());
    if (!login) return state.SkipWithError(login.error().c_str());
  }
  struct Build {
    std::string label, binary;
    std::vector<Figures> runs;
  };
  std::vector<Build> builds{{"ours", ZUVFE_BINARY, {}}};
  if (const char* b = std::getenv("STARTUP_BENCH_BASELINE"); b != nullptr && *b != '\0')
    builds.push_back({"baseline", b, {}});
  std::size_t turn = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < builds.size(); ++k) {
      Build& b = builds[(k + turn) % builds.size()];
      auto f = one_run(b.binary, *x, *bus, home->path(), signed_in);
      if (!f) return state.SkipWithError("the client did not present its page");
      b.runs.push_back(*f);
      if (&b == &builds[0]) state.SetIterationTime((signed_in ? f->home_ms : f->first_frame_ms) / 1000.0);
      if (signed_in)
        std::printf("%-8s signed in: home with its lists presented %.1f ms (CPU %.1f ms), first frame %.1f ms, "
                    "RSS after sign-in %.1f MiB\n",
                    b.label.c_str(), f->home_ms, f->home_cpu_ms, f->first_frame_ms, f->rss_kib / 1024.0);
      else
        std::printf("%-8s sign-in page: first presented frame %.1f ms (CPU %.1f ms)\n", b.label.c_str(),
                    f->first_frame_ms, f->first_frame_cpu_ms);
    }
    ++turn;
  }
  for (const Build& b : builds) {
    auto med = [&](auto field) {
      std::vector<double> v;
      for (const auto& r : b.runs) v.push_back(static_cast<double>(r.*field));
      return median_of(v);
    };
    const std::string p = &b == &builds[0] ? "" : b.label + "_";
    state.counters[p + "first_frame_ms"] = med(&Figures::first_frame_ms);
    state.counters[p + "first_frame_cpu_ms"] = med(&Figures::first_frame_cpu_ms);
    if (signed_in) {
      state.counters[p + "home_ms"] = med(&Figures::home_ms);
      state.counters[p + "home_cpu_ms"] = med(&Figures::home_cpu_ms);
      state.counters[p + "rss_MiB"] = med(&Figures::rss_kib) / 1024.0;
      std::printf("%-8s median, whole process, signed in: home with its lists presented %.1f ms (CPU %.1f ms)\n",
                  b.label.c_str(), med(&Figures::home_ms), med(&Figures::home_cpu_ms));
    } else {
      std::printf("%-8s median, whole process: sign-in page presented %.1f ms (CPU %.1f ms)\n", b.label.c_str(),
                  med(&Figures::first_frame_ms), med(&Figures::first_frame_cpu_ms));
    }
  }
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
