// Input dispatch and the frame step on a page of about 2,000 laid-out nodes:
// one pointer move (hover through the hit grid), one wheel step, one key that
// falls through to the page's bindings, and whole frames that are idle (the
// stored scene comes back), hover over the page, or type into a field.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ui/runtime/runtime.hpp"

namespace {

using Msg = int;
using E = ui::Element<Msg>;
using gfx::input::FrameInput;
using gfx::input::InputEvent;
using ui::FrameArena;
using ui::Length;

// The smallest app the runtime can drive: its hooks for ticks, wake-ups and window requests do
// nothing, so the time goes to input, view and frame work. Messages are plain numbers: rows and
// their controls send their index, 0 to 399, and the text field sends -1.
struct BenchApp {
  using Msg = ::Msg;
  std::uint64_t change_counter = 0;
  std::uint8_t theme = 0;
  std::string text;

  bool update(Msg m) {
    // The counter goes up for every message, even one that changes nothing visible. An idle frame
    // brings no message and leaves it alone.
    ++change_counter;
    if (m == -1) text += 'x';
    return false;
  }
  void set_frame_flag(const ui::runtime::FrameFacts&) {}
  bool tick(base::Instant) { return false; }
  std::vector<gfx::input::WindowRequest> window_requests() { return {}; }
  std::optional<base::Instant> next_wake() { return std::nullopt; }
  E view_timed(FrameArena& a, float, float, const ui::runtime::Theme&) {
    // Each of the 400 rows is one element with four children, which makes 2,000 elements.
    auto rows = E::column(a).with([&](E& c) {
      for (std::uint64_t i = 0; i < 400; ++i)
        c.append_child(E::row(a).id("row", i).on_click(static_cast<Msg>(i)).with([&](E& r) {
          r.gap = 2;
          r.append_child(E::text(a, "A title of some length").width(Length::fixed(24)));
          r.append_child(E::text(a, "1999 · 104 min").width(Length::fill(1)));
          r.append_child(E::button(a, "Play", static_cast<Msg>(i)).id("play", i));
          r.append_child(E::checkbox(a, "fav", i % 3 == 0, static_cast<Msg>(i)).id("fav", i));
        }));
    });
    return E::column(a)
        .on_named_key(ui::element::key::escape, 0, 7)
        .child(E::text_input(a, text, ui::element::share([](std::string) { return Msg{-1}; })).id("field"))
        .child(E::scroll(a, std::move(rows)).id("list").height(Length::fill(1)));
  }
};

using Runtime = ui::runtime::Runtime<BenchApp>;

// Runs one frame at a fixed window size. Time moves on by 1/60 s per call instead of following the
// clock, so every run sees the same sequence of frames.
std::shared_ptr<const gfx::scene::Scene> step(Runtime& rt, base::Instant& t, std::vector<InputEvent> events) {
  FrameInput in;
  in.size = {160, 50};
  in.time = t;
  in.cell_size = std::array<float, 2>{8, 16};
  in.events = std::move(events);
  t += 1.0 / 60;
  return rt.frame(in);
}

void BM_DispatchOne(benchmark::State& state) {
  Runtime rt(BenchApp{});
  base::Instant t;
  // The first frame builds the nodes and the focus order that dispatch_input reads below.
  step(rt, t, {});
  const InputEvent events[] = {InputEvent::MouseMove{{50.5f, 20.5f}}, InputEvent::Scroll{0, {50, 20}, {0, 3}},
                               InputEvent::Key{gfx::input::Key::F, 3, {}}};
  const InputEvent& e = events[state.range(0)];
  for (auto _ : state) {
    // Calls the dispatcher directly, so the messages never reach update and no view or layout is
    // timed.
    auto msgs = ui::runtime::dispatch_input<Msg>(rt.state, std::span(&e, 1), rt.nodes, rt.focus_order);
    benchmark::DoNotOptimize(msgs);
    // Drops what the wheel step stored, so each pass starts without targets from the one before.
    rt.state.scroll_targets.clear();
  }
  state.SetLabel(state.range(0) == 0 ? "pointer move" : state.range(0) == 1 ? "wheel" : "unbound key");
  state.counters["nodes"] = static_cast<double>(rt.nodes.size());
}
BENCHMARK(BM_DispatchOne)->DenseRange(0, 2);

void BM_Frame(benchmark::State& state) {
  Runtime rt(BenchApp{});
  base::Instant t;
  step(rt, t, {});
  // A click on the text field in the top line gives it the focus, which the typing case needs for
  // its characters to arrive there.
  step(rt, t, {InputEvent::MouseDown{{2, 0.5f}}, InputEvent::MouseUp{{2, 0.5f}}});
  float y = 3;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(step(rt, t, {}));
        break;
      case 1:
        // The pointer moves down half a cell per frame, from 3 to 40.5, and then starts again at
        // 3, so it crosses row after row.
        y = y > 40 ? 3 : y + 0.5f;
        benchmark::DoNotOptimize(step(rt, t, {InputEvent::MouseMove{{60, y}}}));
        break;
      default:
        benchmark::DoNotOptimize(step(rt, t, {InputEvent::Char{{}, U'x'}}));
        // Empties the field once it holds more than 40 characters, so the cost of a frame does not
        // grow with the number of iterations.
        if (rt.app.text.size() > 40) rt.app.text.clear();
        break;
    }
  }
  state.SetLabel(state.range(0) == 0 ? "idle" : state.range(0) == 1 ? "hover" : "typing");
}
BENCHMARK(BM_Frame)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
