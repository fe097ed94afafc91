// The client at rest. Signed in to the stand-in server with the demo library
// and left on the home page, the real binary is watched for 30 s: how often
// its threads wake (context switches of every thread of the process, from
// /proc) and how much CPU it takes, in a window on a private X server with the
// software renderer and with the Vulkan one, in the same window (software
// renderer) as a client of a Wayland compositor
// (weston, drawing into a window of that X server), and in the terminal under
// tmux. Two more figures are measured in small applications run here on the
// same driver: the time from a worker's post to the drawn frame in an idle
// window, and from a key press to the drawn frame in an idle Wayland window.
//
// ZUVFE_BENCH_CLIENT names the client binary to watch (default: this build's).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api/accounts/store.hpp"
#include "app/answer.hpp"
#include "app/events.hpp"
#include "app/jobs.hpp"
#include "devserver.hpp"
#include "gfx/window/driver.hpp"
#include "http.hpp"
#include "testkit/desktop.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/tmux.hpp"
#include "testkit/wait.hpp"
#include "ui/runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto watched = 30s;
constexpr auto settle_time = 10s;  // posters and the first lists arrive before the watch starts

std::string client() {
  const char* other = std::getenv("ZUVFE_BENCH_CLIENT");
  return other != nullptr && *other != '\0' ? other : ZUVFE_BINARY;
}

// Per thread: its name and its context switches so far.
struct ThreadCount {
  std::string name;
  std::uint64_t switches = 0;
};

std::uint64_t status_field(const fs::path& status, std::string_view key) {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  return 0;
}

std::map<std::string, ThreadCount> threads_of(pid_t pid) {
  std::map<std::string, ThreadCount> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
    ThreadCount t;
    std::ifstream(e.path() / "comm") >> t.name;
    t.switches = status_field(e.path() / "status", "voluntary_ctxt_switches:") +
                 status_field(e.path() / "status", "nonvoluntary_ctxt_switches:");
    out[e.path().filename().string()] = t;
  }
  return out;
}

// User and system CPU time of the whole process, in clock ticks.
std::uint64_t cpu_ticks(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  std::uint64_t utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return utime + stime;
}

struct Idle {
  double wakeups_per_s = 0;
  double cpu_percent = 0;
  std::string by_thread;
};

Idle watch(pid_t pid) {
  const auto before = threads_of(pid);
  const auto cpu_before = cpu_ticks(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(watched);
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  const auto after = threads_of(pid);
  const auto cpu_after = cpu_ticks(pid);
  Idle idle;
  std::map<std::string, double> by_name;
  double total = 0;
  for (const auto& [tid, t] : after) {
    const auto was = before.find(tid);
    const std::uint64_t d = t.switches - (was != before.end() ? was->second.switches : 0);
    total += static_cast<double>(d);
    by_name[t.name] += static_cast<double>(d) / secs;
  }
  idle.wakeups_per_s = total / secs;
  idle.cpu_percent =
      static_cast<double>(cpu_after - cpu_before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / secs * 100.0;
  for (const auto& [name, rate] : by_name)
    if (rate >= 0.05) idle.by_thread += fmt::format(" {} {:.1f}/s;", name, rate);
  return idle;
}

// The stand-in server with the demo library and a HOME signed in to it.
struct Signed {
  api::testkit::DevServer server;
  testkit::TempHome home;
};

std::optional<Signed> signed_in(benchmark::State& state) {
  auto server = api::testkit::DevServer::start();
  if (!server) {
    state.SkipWithError(server.error().text().c_str());
    return std::nullopt;
  }
  auto home = testkit::TempHome::create("zuvfe-idle-bench");
  if (!home) {
    state.SkipWithError(home.error().text().c_str());
    return std::nullopt;
  }
  auto token = api::testkit::sign_in(server->base_url(), "admin", "admin-pass");
  if (!token || !api::accounts::save_account(api::Account{"admin", server->base_url(), *token})) {
    state.SkipWithError("cannot sign in to the stand-in server");
    return std::nullopt;
  }
  return Signed{std::move(*server), std::move(*home)};
}

void report(benchmark::State& state, const char* where, const Idle& idle) {
  std::printf("%s at home, idle for %lld s: %.1f wake-ups/s, %.2f %% of one core;%s\n", where,
              static_cast<long long>(watched.count()), idle.wakeups_per_s, idle.cpu_percent, idle.by_thread.c_str());
  state.counters["wakeups_per_s"] = idle.wakeups_per_s;
  state.counters["cpu_percent"] = idle.cpu_percent;
}

void BM_IdleWindow(benchmark::State& state, const char* renderer) {
  auto s = signed_in(state);
  if (!s) return;
  auto x = testkit::Xvfb::start(1280, 800);
  if (!x) return state.SkipWithError(x.error().text().c_str());
  testkit::SpawnOptions spawn;
  spawn.env = x->env();
  spawn.env.emplace_back("HOME", s->home.path());
  spawn.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  spawn.unset_env = {"DBUS_SESSION_BUS_ADDRESS"};
  for (auto _ : state) {
    auto child = testkit::Child::spawn({client(), renderer}, spawn);
    if (!child) return state.SkipWithError(child.error().text().c_str());
    if (!x->window_of(child->pid(), 30s)) return state.SkipWithError("the window did not show");
    std::this_thread::sleep_for(settle_time);
    report(state, fmt::format("window ({})", renderer).c_str(), watch(child->pid()));
    child->stop();
  }
}
BENCHMARK_CAPTURE(BM_IdleWindow, software, "--cpu")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IdleWindow, vulkan, "--gpu")->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleWaylandWindow(benchmark::State& state) {
  auto s = signed_in(state);
  if (!s) return;
  auto x = testkit::Xvfb::start(1280, 800);
  if (!x) return state.SkipWithError(x.error().text().c_str());
  auto w = testkit::Weston::start_on(*x);
  if (!w) return state.SkipWithError(w.error().text().c_str());
  testkit::SpawnOptions spawn;
  spawn.env = w->env();
  spawn.env.emplace_back("HOME", s->home.path());
  spawn.env.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  spawn.unset_env = testkit::Weston::unset_env();
  spawn.unset_env.emplace_back("DBUS_SESSION_BUS_ADDRESS");
  for (auto _ : state) {
    auto child = testkit::Child::spawn({client(), "--cpu"}, spawn);
    if (!child) return state.SkipWithError(child.error().text().c_str());
    std::this_thread::sleep_for(settle_time);
    if (!child->running()) return state.SkipWithError(("the client ended: " + child->err()).c_str());
    report(state, "wayland window", watch(child->pid()));
    child->stop();
  }
}
BENCHMARK(BM_IdleWaylandWindow)->Iterations(1)->Unit(benchmark::kSecond);

void BM_IdleTerminal(benchmark::State& state) {
  auto s = signed_in(state);
  if (!s) return;
  for (auto _ : state) {
    auto t = testkit::Tmux::start({"sh", "-c", "exec " + client() + " --tui 2>/dev/null"}, 160, 50,
                                  {{"HOME", s->home.path()}, {"TERM", "xterm-256color"},
                                   {"ASAN_OPTIONS", "detect_leaks=0"}, {"DBUS_SESSION_BUS_ADDRESS", ""}});
    if (!t) return state.SkipWithError(t.error().text().c_str());
    auto pid_text = t->command({"display-message", "-p", "#{pane_pid}"});
    const pid_t pid = pid_text ? static_cast<pid_t>(std::atoi(pid_text->c_str())) : -1;
    if (pid <= 0) return state.SkipWithError("no client in the pane");
    std::this_thread::sleep_for(settle_time);
    report(state, "terminal", watch(pid));
  }
}
BENCHMARK(BM_IdleTerminal)->Iterations(1)->Unit(benchmark::kSecond);

// ---- a worker's result in an idle window ----

// One message-less application: a job posts the time it posts; the frame
// step that takes it notes how long the post waited, and the next frame
// reports how long drawing it took.
struct PostApp {
  using Msg = int;
  std::uint64_t change_counter = 0;
  std::uint8_t theme = 0;
  std::shared_ptr<app::Jobs> jobs = std::make_shared<app::Jobs>();
  std::optional<Clock::time_point> posted;  // of the result being drawn
  std::vector<double> waited_ms, drawn_ms;
  bool measuring = false;
  std::string text = "waiting";

  bool update(Msg) { return false; }
  void set_frame_flag(const ui::runtime::FrameFacts& facts) {
    // The frame before presented the result: its duration is the drawing.
    if (measuring && facts.frame_timing) {
      drawn_ms.push_back((*facts.frame_timing)[0]);
      measuring = false;
    }
  }
  bool tick(base::Instant) {
    while (auto e = jobs->take()) {
      const auto& w = std::get<app::AppEvent::VideoOpenStage>(e->value);
      const auto at = Clock::time_point(Clock::duration(static_cast<Clock::rep>(w.epoch)));
      waited_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - at).count());
      text = fmt::format("result {}", waited_ms.size());
      ++change_counter;
      measuring = true;
    }
    return false;
  }
  std::vector<gfx::input::WindowRequest> window_requests() { return {}; }
  std::optional<base::Instant> next_wake() const { return std::nullopt; }
  ui::Element<Msg> view_timed(ui::FrameArena& arena, float, float, const ui::runtime::Theme&) {
    return ui::Element<Msg>::text(arena, text);
  }
};

void BM_ResultToFrame(benchmark::State& state) {
  auto x = testkit::Xvfb::start(1280, 800);
  if (!x) return state.SkipWithError(x.error().text().c_str());
  for (const auto& [k, v] : x->env()) ::setenv(k.c_str(), v.c_str(), 1);
  for (auto _ : state) {
    ui::runtime::Runtime<PostApp> rt{PostApp{}};
    app::Jobs& jobs = *rt.app.jobs;
    std::atomic<bool> done{false};
    constexpr int results = 10;
    // Each result comes two seconds after the last: the window is stepped at its idle rate by then, and
    // takes the result at its next paced step.
    const auto poster = jobs.start("poster", [&](const base::CancelToken& token) {
      for (int i = 0; i < results && !token.cancelled(); ++i) {
        std::this_thread::sleep_for(2s);
        const auto now = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
        app::Answer(jobs, app::not_a_request(), 0).post(app::AppEvent::VideoOpenStage{now, 0});
      }
      std::this_thread::sleep_for(1s);
      done = true;
    });
    gfx::window::install_window_text_services();
    auto result = gfx::window::run_window_step(
        gfx::window::WindowOptions::new_("post"),
        [&](gfx::input::FrameInput& in) -> gfx::scene::SceneHandle { return done ? nullptr : rt.frame(in); },
        gfx::window::RendererChoice::Cpu);
    if (!result) return state.SkipWithError(result.error().text().c_str());
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double waited = median(rt.app.waited_ms), drawn = median(rt.app.drawn_ms);
    std::printf("a result in an idle window: taken %.1f ms after its post, drawn in %.1f ms more (medians of %zu)\n",
                waited, drawn, rt.app.waited_ms.size());
    state.counters["post_to_step_ms"] = waited;
    state.counters["post_to_present_ms"] = waited + drawn;
  }
}
BENCHMARK(BM_ResultToFrame)->Iterations(1)->Unit(benchmark::kSecond);

// ---- a key press in an idle Wayland window ----

// A window that declares no wake and idles between key presses, sent a
// second apart through the X server the compositor draws on: how long after
// xdotool was started the frame step took the key (an upper bound: xdotool's
// own start is in it), and how long that frame took to draw.
void BM_KeyToFrameWayland(benchmark::State& state) {
  auto x = testkit::Xvfb::start(1280, 800);
  if (!x) return state.SkipWithError(x.error().text().c_str());
  auto w = testkit::Weston::start_on(*x);
  if (!w) return state.SkipWithError(w.error().text().c_str());
  for (const auto& [k, v] : w->env()) ::setenv(k.c_str(), v.c_str(), 1);
  for (const auto& k : testkit::Weston::unset_env()) ::unsetenv(k.c_str());
  for (auto _ : state) {
    constexpr int presses = 10;
    std::atomic<std::int64_t> sent{0};  // when the key not yet taken was sent, in steady-clock ticks
    std::atomic<bool> done{false};
    std::vector<double> taken_ms, drawn_ms;
    bool measuring = false;
    int taken = 0;
    std::jthread presser([&] {
      std::this_thread::sleep_for(3s);  // the window is up, and idle
      for (int i = 0; i <= presses; ++i) {
        std::this_thread::sleep_for(1s);
        if (i == presses) done = true;  // the last key ends the run
        sent = Clock::now().time_since_epoch().count();
        (void)x->key("a");
      }
    });
    gfx::window::install_window_text_services();
    auto result = gfx::window::run_window_step(
        gfx::window::WindowOptions::new_("keys"),
        [&](gfx::input::FrameInput& in) -> gfx::scene::SceneHandle {
          if (measuring && in.frame_timing) {
            drawn_ms.push_back((*in.frame_timing)[0]);
            measuring = false;
          }
          for (const auto& e : in.events) {
            if (!e.get<gfx::input::InputEvent::Char>() && !e.get<gfx::input::InputEvent::Text>()) continue;
            const auto at = sent.exchange(0);
            if (at == 0) continue;
            taken_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - Clock::time_point(Clock::duration(at)))
                    .count());
            ++taken;
            measuring = true;
            // The next frame tells how long this one took to draw.
            gfx::input::push_request(in.requests, gfx::input::WindowRequest::wake_at(in.time + 0.05f));
          }
          if (done && sent == 0) return nullptr;
          auto scene = std::make_shared<gfx::scene::Scene>(gfx::scene::Color{0.1f, 0.1f, 0.12f, 1});
          scene->nodes.push_back(gfx::scene::node::Text{fmt::format("keys {}", taken), 2, 2, {1, 1, 1, 1}});
          return scene;
        },
        gfx::window::RendererChoice::Cpu);
    if (!result) return state.SkipWithError(result.error().text().c_str());
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double took = median(taken_ms), drew = median(drawn_ms);
    std::printf("a key press in an idle wayland window: taken %.1f ms after xdotool started, drawn in %.1f ms more "
                "(medians of %zu)\n",
                took, drew, taken_ms.size());
    state.counters["key_to_step_ms"] = took;
    state.counters["key_to_present_ms"] = took + drew;
  }
}
BENCHMARK(BM_KeyToFrameWayland)->Iterations(1)->Unit(benchmark::kSecond);

// Runs this program again with `filter`, the other arguments passed on; its
// output goes where ours does.
int run_self(char** argv, const std::string& filter) {
  std::vector<std::string> args{"/proc/self/exe", "--benchmark_filter=" + filter};
  for (char** a = argv + 1; *a != nullptr; ++a) args.emplace_back(*a);
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return 1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

// A process can open SDL's event loop once, and the Wayland key press needs one
// of its own after the in-process window measures: without a filter, those run
// in two processes one after the other.
int main(int argc, char** argv) {
  bool filtered = false;
  for (int i = 1; i < argc; ++i) filtered = filtered || std::string_view(argv[i]).starts_with("--benchmark_filter");
  if (!filtered) {
    const int first = run_self(argv, "-BM_KeyToFrameWayland");
    const int second = run_self(argv, "BM_KeyToFrameWayland");
    return first != 0 ? first : second;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
