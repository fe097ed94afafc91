// One 1920 x 1080 page drawn whole by the Vulkan renderer (on whatever
// driver the loader finds; lavapipe here) beside the software renderer, in
// one run; prints the ratio of the two frame times.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "font_fixture.hpp"
#include "gfx/font/services.hpp"
#include "gfx/window/cpu/software.hpp"
#include "gfx/window/gpu/renderer.hpp"
#include "gpu_fixture.hpp"
#include "gpu_scene.hpp"

namespace {

// Draws the same tiled page with the Vulkan and the software renderer and prints how their frame
// times compare. main() creates the session, the window and the renderer in that order and keeps
// them in globals, since a benchmark function receives nothing but its state. Both benchmarks
// alternate between two scenes with different backgrounds. RatioReporter stores the times while
// they are printed, and main() reads them back for the ratio.
constexpr std::uint32_t W = 1920, H = 1080, zoom = 4;

// The test page tiled over the surface, with a changing background so that
// every frame is drawn whole.
gfx::scene::SceneHandle big_page(const gfx_test::PageImages& img, gfx::font::FontId ui, int marker) {
  auto s = std::make_shared<gfx::scene::Scene>(
      gfx::scene::Color{0.07f + 0.01f * static_cast<float>(marker % 2), 0.08f, 0.1f, 1});
  // Four rows (0, 21, 42, 63) of five columns (0 to 200) make 20 tiles; the last row runs past the
  // 67.5 cells of the surface height.
  for (float ty = 0; ty < 67; ty += 21)
    for (float tx = 0; tx < 240; tx += 50) {
      const auto tile = gfx_test::page_scene(48, 20, ui, img, marker);
      // The clip is pushed before the translation, so it is given in page cells, while the tile's
      // nodes keep their own coordinates. The pops must run in reverse order.
      s->push_clip({tx, ty, 48, 21});
      s->push_transform(gfx::Affine::translation(tx, ty));
      for (const auto& n : tile->nodes) s->nodes.push_back(n);
      s->pop_transform();
      s->pop_clip();
    }
  return s;
}

std::unique_ptr<gfx_test::GpuSession> session;
std::shared_ptr<gfx_test::SdlWindow> window;
std::unique_ptr<gfx::window::gpu::GpuRenderer> gpu_renderer;

void gpu_frame(benchmark::State& state) {
  const gfx_test::PageImages img;
  const auto ui = gfx_test::ui_font();
  const auto a = big_page(img, ui, 0), b = big_page(img, ui, 1);
  int i = 0;
  for (auto _ : state) {
    // The first frame shows a, the next b, and so on.
    auto r = gpu_renderer->render_frame(++i % 2 ? a : b, W, H, zoom);
    // Two failures are told apart: no value means an error with a message, and a value of false
    // means that no frame was drawn.
    if (!r || !*r) {
      state.SkipWithError(r ? "nothing drawn" : r.error().c_str());
      break;
    }
    // Waiting inside the timed loop makes the measurement include the GPU's work and not just its
    // submission.
    gpu_renderer->wait_idle();
  }
}
BENCHMARK(gpu_frame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void cpu_frame(benchmark::State& state) {
  const gfx_test::PageImages img;
  const auto ui = gfx_test::ui_font();
  const auto a = big_page(img, ui, 0), b = big_page(img, ui, 1);
  gfx::window::cpu::SoftwareRenderer renderer(std::make_unique<gfx::window::cpu::MemoryPresenter>());
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(renderer.render_frame(++i % 2 ? a : b, W, H, zoom));
}
BENCHMARK(cpu_frame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The adjusted time is in the unit the benchmark asked for, milliseconds for both.
    for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  gfx::font::install_text_services();
  session = std::make_unique<gfx_test::GpuSession>();
  if (!session->error().empty()) {
    std::fprintf(stderr, "gfx_gpu_bench: %s\n", session->error().c_str());
    return 1;
  }
  window = std::make_shared<gfx_test::SdlWindow>(W, H);
  auto r = gfx::window::gpu::GpuRenderer::create(window);
  if (!r) {
    std::fprintf(stderr, "gfx_gpu_bench: %s\n", r.error().c_str());
    return 1;
  }
  gpu_renderer = std::move(*r);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double g = 0, c = 0;
  for (const auto& [name, t] : reporter.times) {
    // Tests for a prefix, because the reported name also carries the minimum time setting as a
    // suffix.
    if (name.rfind("gpu_frame", 0) == 0) g = t;
    if (name.rfind("cpu_frame", 0) == 0) c = t;
  }
  // A filter that leaves out one benchmark leaves its time at 0; then no ratio is printed.
  if (g > 0 && c > 0)
    std::printf("1920x1080 page, whole frame: gpu %.2f ms, cpu %.2f ms, gpu/cpu = %.2f\n", g, c, g / c);
  // Teardown reverses the creation order: renderer, window, session.
  gpu_renderer->shutdown();
  gpu_renderer.reset();
  window.reset();
  session.reset();
  benchmark::Shutdown();
  return 0;
}
