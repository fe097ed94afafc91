// Parsing, laying out and drawing a generated graph of a few hundred nodes:
// layered edges with labels, some back edges and groups, as a large
// architecture diagram in a document would be. Reports nodes per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "libdiag/diagram.hpp"
#include "libdiag/render/graph/layout.hpp"
#include "libdiag/render/graph/svg.hpp"
#include "libdiag/render/graph/text.hpp"

namespace {

// Builds the same text for the same arguments, since the generator starts from a fixed seed. Each
// node from n1 on gets one edge from a lower-numbered node, so the whole graph hangs together from
// n0.
std::string make_graph(int nodes, const char* dir) {
  std::string s = std::string("graph\ndir: ") + dir + "\n";
  std::uint32_t state = 7;
  auto next = [&state] {
    // Unsigned arithmetic wraps, which this generator relies on. The low bits of such a sequence
    // repeat quickly, so only the upper 16 are handed out.
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  const int per_group = 10;
  // Groups take the lowest-numbered nodes and the count rounds up to whole groups: 100 nodes give
  // g = 0, 1, 2, so n0 to n29 are grouped.
  for (int g = 0; g * per_group < nodes / 4; ++g) {
    s += "grp" + std::to_string(g) + ": Group " + std::to_string(g) + " {\n";
    for (int k = 0; k < per_group; ++k) s += "n" + std::to_string(g * per_group + k) + " [cyl]\n";
    s += "}\n";
  }
  for (int i = 1; i < nodes; ++i) {
    // Starting at i = 1 keeps the modulus above zero.
    const int from = static_cast<int>(next() % static_cast<std::uint32_t>(i));
    s += "n" + std::to_string(from) + " -> n" + std::to_string(i);
    if (i % 3 == 0) s += ": call " + std::to_string(i);
    s += "\n";
    // The extra edge runs from a higher number to a lower one, so it can close a cycle; with 100
    // nodes it appears at 17, 34, 51, 68 and 85.
    if (i % 17 == 0) s += "n" + std::to_string(i) + " -> n" + std::to_string(next() % static_cast<std::uint32_t>(i)) + "\n";
  }
  return s;
}

void BM_ParseLayoutText(benchmark::State& state) {
  const auto src = make_graph(static_cast<int>(state.range(0)), "down");
  for (auto _ : state) {
    auto text = libdiag::diagram_to_text(src, 400, 200);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ParseLayoutSvg(benchmark::State& state) {
  const auto src = make_graph(static_cast<int>(state.range(0)), "right");
  for (auto _ : state) {
    auto svg = libdiag::diagram_to_svg(src);
    benchmark::DoNotOptimize(svg);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LayoutOnly(benchmark::State& state) {
  // Parsed once, outside the timed loop. g refers into d, so d has to live as long as the loop.
  const auto d = libdiag::parse_diagram(make_graph(static_cast<int>(state.range(0)), "down"));
  const auto& g = std::get<libdiag::GraphDiagram>(*d);
  for (auto _ : state) {
    auto l = libdiag::render::graph::layout_graph(g, 400, 200);
    benchmark::DoNotOptimize(l);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_ParseLayoutText)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLayoutSvg)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayoutOnly)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
