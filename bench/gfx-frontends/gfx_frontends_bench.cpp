// The two cheap paths of the front ends against their full counterparts:
// a terminal frame where one cell changed against one that writes every
// cell, and a software-rendered frame that repaints a small damaged region
// against one that repaints the whole 1920 x 1080 surface.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "gfx/font/services.hpp"
#include "gfx/tui/grid.hpp"
#include "gfx/tui/write.hpp"
#include "gfx/window/cpu/software.hpp"

namespace {

using gfx::scene::Color;
using gfx::scene::Scene;
using gfx::scene::SceneHandle;

// A page-like scene: a header, rows of cards with titles.
SceneHandle page(int marker, float cols, float rows) {
  auto s = std::make_shared<Scene>(Color{0.08f, 0.08f, 0.1f, 1});
  s->fill_rect({0, 0, cols, 1}, {0.2f, 0.2f, 0.25f, 1});
  for (float y = 2; y + 4 < rows; y += 5)
    for (float x = 1; x + 18 < cols; x += 20) {
      s->fill_rounded_rect({x, y, 18, 4}, {0.15f, 0.16f, 0.2f, 1}, 0.4f);
      s->nodes.push_back(gfx::scene::node::Text{fmt::format("Card {} {}", x, y), x + 1, y + 1, {1, 1, 1, 1}});
    }
  s->nodes.push_back(gfx::scene::node::Text{fmt::format("{:04}", marker), 2, 0, {1, 0.8f, 0.2f, 1}});
  return s;
}

void tui_frame(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  constexpr std::uint16_t cols = 200, rows = 60;
  const auto a = page(0, cols, rows), b = page(1, cols, rows);
  gfx::CellGrid previous = gfx::tui::render_cells(*a, cols, rows);
  std::size_t bytes = 0;
  for (auto _ : state) {
    gfx::CellGrid next = gfx::tui::render_cells(*b, cols, rows);
    const auto dirty = gfx::tui::dirty_cells(full ? nullptr : &previous, cols, next, cols);
    const std::string out = gfx::tui::write_cells(next, cols, dirty);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(tui_frame)->ArgName("full")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void software_frame(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  constexpr std::uint32_t w = 1920, h = 1080, zoom = 4;  // 240 x 67.5 cells
  gfx::font::install_text_services();  // text runs get measured bounds
  gfx::window::cpu::SoftwareRenderer renderer(std::make_unique<gfx::window::cpu::MemoryPresenter>());
  int marker = 0;
  for (auto _ : state) {
    if (full) renderer.release_surface(w, h);
    auto r = renderer.render_frame(page(++marker, 240, 67), w, h, zoom);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(software_frame)->ArgName("full")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
