// Cold start of the client with the software renderer on a private X server:
// the time from starting the process to its first presented frame (the
// sign-in page), and the resident memory after signing in to the stand-in
// server with the demo library and loading the first page. Printed as two
// figures per run; the median of the runs is reported as the benchmark's
// counters.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

struct Figures {
  double first_frame_ms = 0;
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
  testkit::wait_until(
      [&] {
        if (child->err().find("gfx-startup: first present") == std::string::npos) return false;
        presented = Clock::now();
        return true;
      },
      60s, 1ms);
  if (!presented) {
    std::fprintf(stderr, "no frame was presented:\n%s\n", child->err().c_str());
    return std::nullopt;
  }
  Figures f;
  f.first_frame_ms = std::chrono::duration<double, std::milli>(*presented - start).count();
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
    std::printf("%s: first presented frame %.1f ms%s\n", signed_in ? "signed in" : "sign-in page",
                f->first_frame_ms, signed_in ? fmt::format(", RSS after sign-in {:.1f} MiB", f->rss_kib / 1024.0).c_str()
                                             : "");
  }
  std::sort(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.first_frame_ms < b.first_frame_ms; });
  state.counters["first_frame_ms"] = runs[runs.size() / 2].first_frame_ms;
  if (signed_in) state.counters["rss_MiB"] = runs[runs.size() / 2].rss_kib / 1024.0;
}
BENCHMARK(BM_ColdStart)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
