// Component library costs, each beside a peer in the same run:
// - one frame of a virtual grid while it scrolls (build, layout, lowering
//   through the runtime), 100,000 items beside 1,000 items, so the cost of
//   the item count itself shows;
// - laying out and drawing a formula on a cache miss beside parsing it and
//   writing MathML, for 1,000 distinct formulas (time per formula).
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "md-parser/math/mathml.hpp"
#include "md-parser/math/parser.hpp"
#include "ui-components/math/draw.hpp"
#include "ui-components/math/layout.hpp"
#include "ui-components/virtual_grid.hpp"
#include "ui/runtime/runtime.hpp"

namespace {

using ui::FrameArena;
using ui::Length;
namespace vg = ui::virtual_grid;

struct GridApp {
  using Msg = int;
  std::uint64_t change_counter = 0;
  std::uint8_t theme = 0;
  vg::VirtualGridSpec spec;
  vg::VirtualGridState state;
  bool update(Msg) { return false; }
  void set_frame_flag(const ui::runtime::FrameFacts&) {}
  bool tick(base::Instant) { return false; }
  std::vector<gfx::input::WindowRequest> window_requests() { return {}; }
  std::optional<base::Instant> next_wake() { return std::nullopt; }
  ui::Element<int> view_timed(FrameArena& a, float, float, const ui::runtime::Theme& theme) {
    return ui::Element<int>::column(a).height(Length::fill(1)).child(
        vg::build_virtual_grid(state, a, theme, spec).height(Length::fill(1)).map_msg([](const ui::VirtualGridMsg&) {
          return 0;
        }));
  }
};

void grid_scroll(benchmark::State& st) {
  GridApp app;
  app.spec = {"grid", {{"All", 0}}, static_cast<std::uint64_t>(st.range(0)), 160, 12, 2, 1, 1};
  ui::runtime::Runtime<GridApp> rt(std::move(app));
  float offset = 0;
  base::Instant time;
  for (auto _ : st) {
    // The scroll report the grid's scroll element would give, moving on.
    offset += 3;
    if (offset > 30000) offset = 0;
    rt.app.state.scroll = ui::element::ScrollViewport{0, offset, 160, 0, 160, 48};
    ++rt.app.change_counter;
    gfx::input::FrameInput in;
    in.size = {160, 48};
    in.time = time;
    time += 1.0 / 60;
    auto scene = rt.frame(in);
    benchmark::DoNotOptimize(scene);
  }
}

std::vector<std::string> formulas() {
  static const char* shapes[] = {
      "(a+b)/(c+d) = {i}/2", "sqrt(x^2 + y^{i})",  "root({i}, x + 1)", "sum(k^{i}, k, n)",     "int(f(x), 0, {i})",
      "lim(x -> {i}, sin(x)/x)", "[[{i}, 0], [0, 1]]", "e^(i*pi) + {i} = 0", "binom(n, {i}) = n!/(k!*(n-k)!)",
      "abs(x) <= norm(v) + {i}",
  };
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    std::string f = shapes[i % 10];
    const auto pos = f.find("{i}");
    f.replace(pos, 3, std::to_string(i));
    out.push_back(std::move(f));
  }
  return out;
}

void formula_layout_and_draw(benchmark::State& st) {
  const auto fs = formulas();
  for (auto _ : st) {
    for (const auto& f : fs) {
      auto node = md_parser::math::parse(f);
      auto box = ui::math::layout::layout_row(*node, 1.0f);
      std::vector<ui::math::Contour> out;
      ui::math::draw_math_formula(box, 0, 0, out);
      benchmark::DoNotOptimize(out);
    }
  }
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(fs.size()));
}

void formula_mathml_peer(benchmark::State& st) {
  const auto fs = formulas();
  for (auto _ : st) {
    for (const auto& f : fs) {
      auto node = md_parser::math::parse(f);
      auto text = md_parser::math::write_mathml(*node);
      benchmark::DoNotOptimize(text);
    }
  }
  st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(fs.size()));
}

}  // namespace

BENCHMARK(grid_scroll)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(formula_layout_and_draw)->Unit(benchmark::kMillisecond);
BENCHMARK(formula_mathml_peer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
