#pragma once
// A small application for driving whole frames of the runtime in tests: its
// messages are strings, its view is a function of the application, and it
// records what reached it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx/input/input.hpp"
#include "ui/runtime/runtime.hpp"

namespace ui::test {

using gfx::Vec2;
using gfx::input::FrameInput;
using gfx::input::InputEvent;
using gfx::input::Key;
using gfx::input::Modifiers;
using gfx::input::WindowRequest;
using E = ui::Element<std::string>;

struct TestApp {
  using Msg = std::string;
  std::uint64_t change_counter = 0;
  std::uint8_t theme = 0;
  std::vector<std::string> log;
  std::optional<std::string> stop_on;
  std::function<E(TestApp&, FrameArena&, float, float)> build;
  std::vector<WindowRequest> requests;
  std::optional<base::Instant> wake;
  int ticks = 0;
  int views = 0;
  float view_w = 0, view_h = 0;
  std::string text;  // a field's value, kept by "text:" messages
  int state = 0;     // free for the views

  bool update(Msg m) {
    ++change_counter;
    if (m.rfind("text:", 0) == 0) text = m.substr(5);
    log.push_back(m);
    return stop_on && m == *stop_on;
  }
  void set_frame_flag(const ui::runtime::FrameFacts&) {}
  bool tick(base::Instant) {
    ++ticks;
    return false;
  }
  std::vector<WindowRequest> window_requests() { return requests; }
  std::optional<base::Instant> next_wake() { return wake; }
  E view_timed(FrameArena& a, float w, float h, const ui::runtime::Theme&) {
    ++views;
    view_w = w;
    view_h = h;
    return build ? build(*this, a, w, h) : E::column(a);
  }
};

using Rt = ui::runtime::Runtime<TestApp>;

}  // namespace ui::test

// Instantiated once (runtime_random_test.cpp): every test file compiled it
// again, half of each file's compile time.
extern template class ui::runtime::Runtime<ui::test::TestApp>;

namespace ui::test {

// The instant `seconds` after the clock's origin.
inline base::Instant at(double seconds) { return base::Instant::from_seconds(seconds); }

inline InputEvent down(float x, float y) { return InputEvent::MouseDown{{x, y}}; }
inline InputEvent up(float x, float y) { return InputEvent::MouseUp{{x, y}}; }
inline InputEvent move(float x, float y) { return InputEvent::MouseMove{{x, y}}; }
inline InputEvent wheel(float x, float y, float dx, float dy, std::uint8_t pixels = 0) {
  return InputEvent::Scroll{pixels, {x, y}, {dx, dy}};
}
inline InputEvent key(Key k, Modifiers m = {}) { return InputEvent::Key{k, 0, m}; }
inline InputEvent ch(char32_t c, Modifiers m = {}) { return InputEvent::Char{m, c}; }
inline constexpr Modifiers ctrl{true, false, false, false};
inline constexpr Modifiers alt{false, true, false, false};
inline constexpr Modifiers shift{false, false, true, false};
inline constexpr Modifiers ctrl_shift{true, false, true, false};
inline constexpr Modifiers alt_shift{false, true, true, false};

// Drives a runtime frame by frame at a 40 × 12 window viewport, 60 frames a
// second.
struct Driver {
  Rt rt;
  base::Instant time{};
  float width = 40, height = 12;
  std::vector<WindowRequest> requests;  // of the last frame

  explicit Driver(std::function<E(TestApp&, FrameArena&, float, float)> build) : rt(TestApp{}) {
    rt.app.build = std::move(build);
  }

  std::shared_ptr<const gfx::scene::Scene> frame(std::vector<InputEvent> events = {}) {
    FrameInput in;
    in.size = {width, height};
    in.time = time;
    in.cell_size = std::array<float, 2>{8, 16};
    in.events = std::move(events);
    auto s = rt.frame(in);
    requests = in.requests;
    time += 1.0 / 60;
    return s;
  }
  void click(float x, float y) { frame({down(x, y), up(x, y)}); }
  std::vector<std::string>& log() { return rt.app.log; }
  std::vector<std::string> take_log() {
    auto l = std::move(rt.app.log);
    rt.app.log.clear();
    return l;
  }
  ui::runtime::RuntimeState& state() { return rt.state; }

  bool has_request(const WindowRequest& r) const {
    for (const auto& q : requests)
      if (q == r) return true;
    return false;
  }
};

// The text runs of a scene, in paint order.
inline std::vector<std::string> scene_texts(const gfx::scene::Scene& s) {
  std::vector<std::string> out;
  for (const auto& n : s.nodes)
    if (const auto* t = std::get_if<gfx::scene::node::Text>(&n.as_variant())) out.push_back(t->text);
  return out;
}

// Elements carry ids named by a text.
inline E named(E e, const char* name) { return std::move(e).id(std::string_view(name)); }
inline std::uint64_t id_of(const char* name) { return ui::element::key_id(std::string_view(name)); }

}  // namespace ui::test
