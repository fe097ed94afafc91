// One 1920 x 1080 NV12 video frame after another through the software
// renderer into a 1920 x 1080 frame buffer, as the player shows them: over a
// black backdrop, full screen pixel for pixel, and fitted below a window's top
// bar (1848 x 1040, filtered). CPU time counts every painting thread.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "gfx/bitmap.hpp"
#include "gfx/scene/scene.hpp"
#include "gfx/window/cpu/software.hpp"

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080, kZoom = 5;  // cells of 10 x 20 pixels

gfx::bitmap::SharedBytes plane(std::size_t n, int seed) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u >> 13) + seed);
  return gfx::bitmap::make_shared_bytes(std::move(bytes));
}

void BM_VideoFrame(benchmark::State& state) {
  const bool fitted = state.range(0) == 1;
  const std::size_t luma = std::size_t{kWidth} * kHeight;
  const gfx::bitmap::SharedBytes ys[2] = {plane(luma, 0), plane(luma, 7)};
  const gfx::bitmap::SharedBytes uvs[2] = {plane(luma / 2, 3), plane(luma / 2, 11)};
  auto frame = gfx::bitmap::Bitmap::from_nv12(kWidth, kHeight, ys[0], uvs[0]).value();
  gfx::window::cpu::SoftwareRenderer renderer(std::make_unique<gfx::window::cpu::MemoryPresenter>());
  const gfx::scene::Rect full{0, 0, kWidth / (2.0f * kZoom), kHeight / (4.0f * kZoom)};
  const gfx::scene::Rect dest = fitted ? gfx::scene::Rect{3.5555556f, 2, 184.88889f, 52} : full;
  std::uint64_t n = 0;
  for (auto _ : state) {
    (void)frame.replace_nv12(ys[n % 2], uvs[n % 2]);
    ++n;
    auto scene = std::make_shared<gfx::scene::Scene>();
    scene->fill_rect(full, {0, 0, 0, 1});
    scene->image(dest, frame);
    benchmark::DoNotOptimize(renderer.render_frame(scene, kWidth, kHeight, kZoom));
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VideoFrame)->Arg(0)->Arg(1)->ArgName("fitted")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
