// The movies grid of a 2,000-movie library (the stand-in server's synthetic
// movies), walked from the first row to the last as a person does with the
// Down key: the selection moves one row per frame, the grid follows it, and
// the posters around the selection are fetched, decoded and cached as in the
// program. Each frame is the runtime's frame step and the software renderer
// at 1920 x 1080. Beside it, the same walk with every poster left as its
// placeholder (nothing is fetched), and one that waits before each key press
// until the posters around the selection are cached (the waiting frames are
// not counted). Printed: frames per second, the median and worst frame, the
// key-press frames' medians (frame step and painting apart, and the processor
// time the painting took, which a busy machine disturbs less), and the peak
// resident memory of the walk alone: the walks share one process, so before
// each one the allocator hands its free pages back and the kernel's
// high-water mark is reset; what an earlier walk still holds shows as
// start_rss_mib. The allocator is set up as the program's main sets it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "api/accounts/records.hpp"
#include "app/runtime.hpp"
#include "devserver.hpp"
#include "gfx/font/services.hpp"
#include "gfx/window/cpu/software.hpp"
#include "http.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t width = 1920, height = 1080, zoom = 4;  // 240 x 67.5 cells

long status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  return 0;
}

double process_cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Starts a new peak: free memory goes back to the system and VmHWM restarts
// from the current resident size. Returns that size.
long restart_peak_rss_kib() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kib("VmRSS:");
}

struct Walk {
  std::vector<double> frame_ms;
  std::vector<double> step_ms, paint_ms;  // the two halves of each frame
  std::vector<double> paint_cpu_ms;        // processor time of all threads while painting
  std::vector<std::size_t> key_frames;     // indices of the frames with a key press
  std::size_t posters_ready = 0;
  long start_rss_kib = 0, peak_rss_kib = 0;
};

enum class Posters { none = 0, fetched = 1, settled = 2 };

Walk walk(const api::testkit::DevServer& server, const std::string& token, Posters mode) {
  Walk out;
  out.start_rss_kib = restart_peak_rss_kib();
  const bool posters = mode != Posters::none;
  app::App a = app::App::default_();
  a.windowed = true;
  api::Account account{"admin", server.base_url(), token};
  a.begin_session(app::Session::for_account(*a.jobs, account));
  a.page = app::page::movies;
  a.library.movies.set_loading();
  a.session->spawn_movies_fetch();
  if (!posters) a.session->images = base::Channel<api::ImageJob>::make(0);  // queued, never fetched
  app::AppRuntime rt(std::move(a));
  gfx::window::cpu::SoftwareRenderer renderer(std::make_unique<gfx::window::cpu::MemoryPresenter>());
  base::Instant t;
  bool counting = false;
  auto frame = [&](std::vector<gfx::input::InputEvent> events) {
    gfx::input::FrameInput in;
    in.size = {static_cast<float>(width) / 8, static_cast<float>(height) / 16};
    in.time = (t += 1.0 / 60);
    in.events = std::move(events);
    const auto start = Clock::now();
    auto scene = rt.frame(in);
    const auto stepped = Clock::now();
    const double cpu_before = process_cpu_ms();
    if (scene) (void)renderer.render_frame(scene, width, height, zoom);
    const double cpu = process_cpu_ms() - cpu_before;
    const auto end = Clock::now();
    if (!counting) return;
    out.frame_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    out.step_ms.push_back(std::chrono::duration<double, std::milli>(stepped - start).count());
    out.paint_ms.push_back(std::chrono::duration<double, std::milli>(end - stepped).count());
    out.paint_cpu_ms.push_back(cpu);
  };
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!rt.app.library.movies.value() && Clock::now() < deadline) {
    frame({});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto* list = rt.app.library.movies.value();
  if (!list) return out;
  // The first screen's posters before the walk starts.
  auto settle = [&] {
    const bool was = std::exchange(counting, false);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      bool pending = false;
      const auto [s, e] = std::pair<std::size_t, std::size_t>{rt.app.movies_page.selected_movie, rt.app.movies_page.selected_movie + 24};
      // A poster not asked for yet is as missing as one on its way.
      for (std::size_t i = s; i < std::min(e, list->size()); ++i)
        if (const auto* st = rt.app.images.get(api::movie_poster_path((*list)[i])); !st || st->pending()) pending = true;
      if (!pending || !posters) break;
      frame({});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    counting = was;
  };
  frame({});
  settle();
  counting = true;
  gfx::input::InputEvent::Key down;
  down.key = gfx::input::Key::Down;
  while (rt.app.movies_page.selected_movie + 13 < list->size()) {
    if (mode == Posters::settled) settle();
    out.key_frames.push_back(out.frame_ms.size());
    frame({down});
    // Between key presses the program keeps drawing frames as posters arrive;
    // those count too, since a person sees them.
    for (int i = 0; i < 3; ++i) frame({});
  }
  for (const auto& m : *list)
    if (const auto* st = rt.app.images.get(api::movie_poster_path(m)); st && st->ready()) ++out.posters_ready;
  out.peak_rss_kib = status_kib("VmHWM:");
  return out;
}

void report(benchmark::State& state, Walk w) {
  if (w.frame_ms.empty()) {
    state.SkipWithError("the movie list never arrived");
    return;
  }
  std::vector<double> sorted = w.frame_ms;
  std::sort(sorted.begin(), sorted.end());
  double total = 0;
  for (double ms : w.frame_ms) total += ms;
  state.counters["frames"] = static_cast<double>(w.frame_ms.size());
  state.counters["fps"] = 1000.0 * static_cast<double>(w.frame_ms.size()) / total;
  state.counters["median_ms"] = sorted[sorted.size() / 2];
  state.counters["p99_ms"] = sorted[sorted.size() * 99 / 100];
  state.counters["worst_ms"] = sorted.back();
  state.counters["over_16ms"] = static_cast<double>(std::count_if(sorted.begin(), sorted.end(), [](double v) { return v > 16; }));
  // The key-press frames alone, medians and worst: the frame step (input,
  // update, view, layout, lowering) and the painting apart, so a change to
  // either shows on its own even on a busy machine.
  auto key_stats = [&](const char* name, const std::vector<double>& v) {
    std::vector<double> keys;
    for (std::size_t i : w.key_frames) keys.push_back(v[i]);
    std::sort(keys.begin(), keys.end());
    state.counters[fmt::format("key_{}_median_ms", name)] = keys.empty() ? 0 : keys[keys.size() / 2];
    state.counters[fmt::format("key_{}_worst_ms", name)] = keys.empty() ? 0 : keys.back();
  };
  key_stats("frame", w.frame_ms);
  key_stats("step", w.step_ms);
  key_stats("paint", w.paint_ms);
  key_stats("paint_cpu", w.paint_cpu_ms);
  state.counters["posters_cached"] = static_cast<double>(w.posters_ready);
  state.counters["start_rss_mib"] = static_cast<double>(w.start_rss_kib) / 1024.0;
  state.counters["peak_rss_mib"] = static_cast<double>(w.peak_rss_kib) / 1024.0;
}

void BM_MoviesGridWalk(benchmark::State& state) {
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);  // as src/app/main.cpp
  gfx::font::install_text_services();
  api::testkit::DevServerOptions options;
  options.synthetic = 2000;
  auto server = api::testkit::DevServer::start(options);
  if (!server) {
    state.SkipWithError(server.error().text().c_str());
    return;
  }
  auto token = api::testkit::sign_in(server->base_url(), options.admin_user, options.admin_password);
  if (!token) {
    state.SkipWithError(token.error().text().c_str());
    return;
  }
  Walk last;
  for (auto _ : state) last = walk(*server, *token, static_cast<Posters>(state.range(0)));
  report(state, std::move(last));
}
// posters: 1 fetched as the walk goes, 0 never fetched, 2 cached before each key press.
BENCHMARK(BM_MoviesGridWalk)->ArgName("posters")->Arg(1)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
