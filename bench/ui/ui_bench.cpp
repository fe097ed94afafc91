// One frame of a page-sized tree (about 2,200 elements): build the elements in
// the frame arena, lay them out and lower them into a scene. "full" lays out
// and lowers everything; "cached" gives the card grid, the list and every card
// and row subtree keys, so after the first frame their layout and lowered
// output are replayed. "build_only" and "layout_only" split the full frame;
// "cached_runtime_only" times only the runtime's part of a cached frame (the
// view still builds every element: a key says the subtree depends on the key
// alone, but a miss lays out and lowers the children the view gave).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/element/element.hpp"
#include "ui/runtime/lower/lower.hpp"

namespace {

using E = ui::Element<int>;
using ui::FrameArena;
using ui::Length;

struct Page {
  std::vector<std::string> titles, details;
  Page() {
    for (int i = 0; i < 400; ++i) {
      titles.push_back("Title number " + std::to_string(i));
      details.push_back(std::to_string(1990 + i % 30) + " · " + std::to_string(80 + i % 60) + " min");
    }
  }
};

E build(FrameArena& a, const Page& p, bool keys) {
  auto header = E::row(a).with([&](E& r) {
    r.gap = 2;
    r.padding = {0, 1, 0, 1};
    for (const char* tab : {"Home", "Discover", "Movies", "Shows", "Music", "Stats", "Search"})
      r.append_child(E::button(a, tab, 1).id("tab", std::string_view(tab)));
    r.append_child(E::empty(&a).width(Length::fill(1)));
    r.append_child(E::text_input(a, "query", nullptr).id("search").width(Length::fixed(24)));
  });
  // 150 cards of 5 elements in a wrap grid.
  auto grid = E::wrap(a).with([&](E& w) {
    w.gap = 1;
    for (std::uint64_t i = 0; i < 150; ++i) {
      auto card = E::column(a).id("card", i).width(Length::fixed(18)).with([&](E& c) {
        c.background = gfx::scene::Color{0.1f, 0.1f, 0.15f, 1};
        c.radius = 0.5f;
        c.padding = {0.5f, 1, 0.5f, 1};
        c.append_child(E::empty(&a).height(Length::fixed(6)).with([](E& e) {
          e.background = gfx::scene::Color{0.2f, 0.2f, 0.3f, 1};
        }));
        c.append_child(E::text(a, p.titles[i]).with([](E& t) { t.bold = true; }));
        c.append_child(E::text(a, p.details[i]));
        c.append_child(E::button(a, "Play", static_cast<int>(i)).id("play", i));
      });
      if (keys) card.set_cache_key(1000 + i);
      w.append_child(std::move(card));
    }
  });
  // 300 list rows of 5 elements in a scroll view.
  auto list = E::column(a).with([&](E& c) {
    for (std::uint64_t i = 0; i < 300; ++i) {
      auto row = E::row(a).id("row", i).on_click(static_cast<int>(i)).with([&](E& r) {
        r.gap = 2;
        r.append_child(E::text(a, p.titles[i % p.titles.size()]).width(Length::fixed(24)));
        r.append_child(E::text(a, p.details[i % p.details.size()]).width(Length::fill(1)));
        r.append_child(E::text(a, "4:05"));
        r.append_child(E::checkbox(a, "fav", i % 3 == 0, static_cast<int>(i)).id("fav", i));
      });
      if (keys) row.set_cache_key(5000 + i);
      c.append_child(std::move(row));
    }
  });
  if (keys) {
    grid.set_cache_key(1);
    list.set_cache_key(2);
  }
  auto body = E::row(a).height(Length::fill(1)).with([&](E& r) {
    r.gap = 2;
    r.append_child(E::scroll(a, std::move(grid)).id("grid-scroll").width(Length::fill(2)));
    r.append_child(E::scroll(a, std::move(list)).id("list-scroll").width(Length::fill(1)));
  });
  return E::column(a).with([&](E& c) {
    c.gap = 1;
    c.append_child(std::move(header));
    c.append_child(std::move(body));
  });
}

std::size_t count(const E& e) {
  std::size_t n = 1;
  if (auto* kids = e.children_list())
    for (const auto& c : *kids) n += count(c);
  if (auto* s = std::get_if<ui::element::ScrollData<int>>(&e.payload))
    if (s->content) n += count(*s->content);
  return n;
}

void frame_bench(benchmark::State& state, bool keys) {
  const Page page;
  FrameArena arena(1 << 20);
  ui::runtime::RuntimeState st;
  ui::runtime::lower::SubtreeCache<int> cache;
  ui::runtime::lower::FrameOutput<int> out;
  base::Instant t;
  std::size_t elements = 0, nodes = 0;
  for (auto _ : state) {
    arena.reset();
    E root = build(arena, page, keys);
    out = ui::runtime::lower::lower_frame(st, root, {240, 67, t, false}, cache, std::move(out));
    t += 1.0 / 60;
    benchmark::DoNotOptimize(out.scene.nodes.data());
  }
  arena.reset();
  elements = count(build(arena, page, keys));
  nodes = out.scene.nodes.size();
  state.counters["elements"] = static_cast<double>(elements);
  state.counters["scene_nodes"] = static_cast<double>(nodes);
  state.counters["subtree_hits"] = static_cast<double>(cache.hits);
}

void BM_build_only(benchmark::State& state) {
  const Page page;
  FrameArena arena(1 << 20);
  for (auto _ : state) {
    arena.reset();
    E root = build(arena, page, true);
    benchmark::DoNotOptimize(&root);
  }
}

void BM_layout_only(benchmark::State& state) {
  const Page page;
  FrameArena arena(1 << 20);
  E root = build(arena, page, false);
  ui::layout::LayoutContext<int> ctx;
  for (auto _ : state) {
    auto box = ui::layout::layout(ctx, root, {0, 0, 240, 67});
    benchmark::DoNotOptimize(&box);
  }
}

void BM_cached_runtime_only(benchmark::State& state) {
  const Page page;
  FrameArena arena(1 << 20);
  ui::runtime::RuntimeState st;
  ui::runtime::lower::SubtreeCache<int> cache;
  ui::runtime::lower::FrameOutput<int> out;
  base::Instant t;
  for (auto _ : state) {
    state.PauseTiming();
    arena.reset();
    auto root = std::make_unique<E>(build(arena, page, true));
    state.ResumeTiming();
    out = ui::runtime::lower::lower_frame(st, *root, {240, 67, t, false}, cache, std::move(out));
    benchmark::DoNotOptimize(out.scene.nodes.data());
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
    t += 1.0 / 60;
  }
  state.counters["subtree_hits"] = static_cast<double>(cache.hits);
}

void BM_frame_full(benchmark::State& s) { frame_bench(s, false); }
void BM_frame_cached(benchmark::State& s) { frame_bench(s, true); }

}  // namespace

BENCHMARK(BM_build_only)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_layout_only)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frame_full)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frame_cached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_cached_runtime_only)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
