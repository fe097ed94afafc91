#pragma once
// The runtime: owns the application and the interaction state, and drives
// both one frame at a time. A frame turns the input events into messages for
// the application (rebuilding after each event that produced any, so that the
// next event is hit-tested against the tree the messages made), runs the
// per-frame hooks, collects window requests, and then either hands back the
// previous scene or builds a new one: view, layout, lowering.
//
// The application type is a template argument; it provides:
//   using Msg = ...;                      the message type of its elements
//   std::uint64_t change_counter;         raised by every visible change
//   std::uint8_t theme;                   1 light palette, 0 dark
//   bool update(Msg);                     true asks to stop
//   void set_frame_flag(const FrameFacts&);
//   bool tick(base::Instant time);        true asks to stop
//   std::vector<WindowRequest> window_requests();
//   std::optional<base::Instant> next_wake();  a time on the frame clock
//   Element<Msg> view_timed(FrameArena&, float width, float height, const Theme&);
#include <cmath>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "gfx/input/input.hpp"
#include "gfx/scene/scene.hpp"
#include "ui/element/element.hpp"
#include "ui/runtime/clipboard/clipboard.hpp"
#include "ui/runtime/dispatch/dispatch.hpp"
#include "ui/runtime/lower/lower.hpp"
#include "ui/runtime/selection/selection.hpp"
#include "ui/runtime/state.hpp"
#include "ui/runtime/theme.hpp"

namespace ui::runtime {

using gfx::input::FrameInput;
using gfx::input::WindowRequest;

// What the application learns about the frame besides its time.
struct FrameFacts {
  std::optional<std::array<float, 2>> cell_size;
  std::optional<std::array<float, 2>> frame_timing;
  bool focused = true;
};

template <class A>
concept Application = requires(A& a, typename A::Msg m, element::FrameArena& arena, const Theme& theme,
                               const FrameFacts& facts) {
  { a.change_counter } -> std::convertible_to<std::uint64_t>;
  { a.theme } -> std::convertible_to<std::uint8_t>;
  { a.update(std::move(m)) } -> std::convertible_to<bool>;
  a.set_frame_flag(facts);
  { a.tick(base::Instant{}) } -> std::convertible_to<bool>;
  { a.window_requests() } -> std::convertible_to<std::vector<WindowRequest>>;
  { a.next_wake() } -> std::convertible_to<std::optional<base::Instant>>;
  { a.view_timed(arena, 0.0f, 0.0f, theme) } -> std::same_as<Element<typename A::Msg>>;
};

template <Application App>
class Runtime {
public:
  using Msg = typename App::Msg;
  using Scene = gfx::scene::Scene;
  using SharedScene = std::shared_ptr<const Scene>;

  App app;
  RuntimeState state;
  element::FrameArena arena;
  std::vector<LayoutNode<Msg>> nodes;
  std::vector<FocusEntry> focus_order;
  std::shared_ptr<Scene> scene;
  std::vector<gfx::scene::Node> spare_scene;
  lower::SubtreeCache<Msg> subtree_cache;
  std::optional<std::uint64_t> seen_change_counter;
  std::optional<std::tuple<bool, Id, std::uint64_t>> ime_sent;  // allowed, focus, activations
  std::pair<float, float> last_viewport{0, 0};
  std::uint8_t dirty = 1;

  explicit Runtime(App a) : app(std::move(a)) {
    state.hooks.extract_selection = lower::extract_selection;
    state.hooks.set_clipboard = [](const std::string& text) { clipboard::set_text(text); };
  }

  // Called by the window front end: copy and paste go through the window
  // system's clipboard.
  void use_window_services() { clipboard::use_system(); }

  // One frame step; none when the application asked to stop. Requests are
  // pushed into `input.requests`.
  SharedScene frame(FrameInput& input) {
    const auto [left, top, right, bottom] = input.insets;
    const bool inset = left != 0 || top != 0 || right != 0 || bottom != 0;
    auto side = [](float v) {
      const float s = std::fmax(v, 1.0f);  // a NaN difference gives 1
      return std::isnan(v) ? 1.0f : s;
    };
    Frame f{side(input.size[0] - left - right), side(input.size[1] - top - bottom), input.time, !input.cell_size};
    std::vector<gfx::input::InputEvent> moved;
    if (inset) {
      moved.reserve(input.events.size());
      for (const auto& e : input.events) moved.push_back(e.translated(-left, -top));
    }
    const std::span<const gfx::input::InputEvent> events = inset ? std::span(moved) : std::span(input.events);
    std::vector<WindowRequest> queue;
    auto finish = [&](SharedScene result) {
      for (const auto& r : queue) gfx::input::push_request(input.requests, r);
      if (result && inset) {
        auto copy = std::make_shared<Scene>(*result);
        copy->translate(left, top);
        result = std::move(copy);
      }
      return result;
    };

    // Input. Dispatch reads the clock of the frame the events arrived in, not
    // the time of the last rebuild, which lies arbitrarily far back after idle
    // frames (a wheel latch or swipe would never end).
    state.now = f.time;
    for (const auto& e : events) {
      auto msgs = dispatch_input<Msg>(state, std::span(&e, 1), nodes, focus_order);
      if (msgs.empty()) continue;
      if (deliver(msgs)) return finish(nullptr);
      (void)rebuild(f);
    }
    // Hooks.
    app.set_frame_flag(FrameFacts{input.cell_size, input.frame_timing, input.focused});
    if (app.tick(f.time)) return finish(nullptr);
    for (const auto& r : app.window_requests()) gfx::input::push_request(queue, r);

    // A hidden window: the application ran; nothing is built or drawn.
    if (!input.visible) {
      if (auto t = app.next_wake()) gfx::input::push_request(queue, WindowRequest::wake_at(*t));
      return finish(scene ? SharedScene(scene) : std::make_shared<const Scene>());
    }

    // Nothing changed: the stored scene again.
    if (events.empty() && seen_change_counter && *seen_change_counter == app.change_counter &&
        f.width == last_viewport.first && f.height == last_viewport.second && dirty == 0 &&
        !reports_pending<Msg>(state, nodes) && !state.is_animating(f.time) && scene) {
      if (auto t = app.next_wake()) gfx::input::push_request(queue, WindowRequest::wake_at(*t));
      return finish(scene);
    }

    // Rebuild, then deliver the reports the new tree produced.
    std::uint64_t rev0 = app.change_counter;
    Scene built = rebuild(f);
    std::vector<Msg> reports = scroll_reports<Msg>(state, nodes);
    for (auto& m : focus_reports<Msg>(state, nodes)) reports.push_back(std::move(m));
    if (!reports.empty()) {
      const std::uint64_t rev1 = app.change_counter;
      if (deliver(reports)) return finish(nullptr);
      if (app.change_counter != rev1) built = rebuild(f);
      rev0 = app.change_counter;
    }
    gfx::input::push_request(queue, WindowRequest::set_cursor(hit::cursor_at<Msg>(state, nodes)));
    request_text_input(queue);
    seen_change_counter = rev0;
    last_viewport = {f.width, f.height};
    if (scene && scene.use_count() == 1) {
      spare_scene = std::move(scene->nodes);
      spare_scene.clear();
    }
    scene = std::make_shared<Scene>(std::move(built));
    SharedScene result = scene;
    // While something animates no wake time is asked for: the scene changes
    // every frame, and the driver's pacing keeps drawing.
    dirty = state.is_animating(f.time) ? 1 : 0;
    if (dirty == 0 && !reports_pending<Msg>(state, nodes))
      if (auto t = app.next_wake()) gfx::input::push_request(queue, WindowRequest::wake_at(*t));
    return finish(std::move(result));
  }

private:
  struct Frame {
    float width = 1, height = 1;
    Instant time{};
    bool terminal = false;
  };

  // Passes the messages to the application; true when it asked to stop.
  bool deliver(std::vector<Msg>& msgs) {
    for (auto& m : msgs)
      if (app.update(std::move(m))) return true;
    return false;
  }

  Scene rebuild(const Frame& f) {
    arena.reset();
    state.theme = app.theme == 1 ? Theme::light() : Theme::dark();
    state.theme.control_radius = 0.4f;
    lower::FrameOutput<Msg> reuse;
    reuse.nodes = std::move(nodes);
    reuse.focus_order = std::move(focus_order);
    reuse.scene.nodes = std::move(spare_scene);
    spare_scene = {};
    nodes = {};
    focus_order = {};
    Scene out;
    {
      const Element<Msg> root = app.view_timed(arena, f.width, f.height, state.theme);
      auto lowered = lower::lower_frame<Msg>(state, root, lower::FrameInfo{f.width, f.height, f.time, f.terminal},
                                             subtree_cache, std::move(reuse));
      nodes = std::move(lowered.nodes);
      focus_order = std::move(lowered.focus_order);
      out = std::move(lowered.scene);
    }
    return out;
  }

  // Asks the platform for text input while a text field or an element with
  // an event handler on the top layer has focus; sent again after each
  // completed click on it.
  void request_text_input(std::vector<WindowRequest>& queue) {
    bool allowed = false;
    if (state.focus) {
      const std::int32_t top = keys::active_layer<Msg>(nodes);
      for (const auto& n : nodes)
        if (n.id == *state.focus && (n.on_all_layers != 0 || n.layer == top)) {
          allowed = n.node_kind == node_kind::text_field || static_cast<bool>(n.callbacks.event_handler);
          break;
        }
    }
    const Id focus = state.focus.value_or(0);
    const bool send = !ime_sent || std::get<0>(*ime_sent) != allowed ||
                      (allowed && std::get<1>(*ime_sent) != focus) || std::get<2>(*ime_sent) != state.text_activations;
    if (!send) return;
    gfx::input::push_request(queue, WindowRequest::allow_ime(allowed));
    ime_sent = std::tuple{allowed, focus, state.text_activations};
  }
};

}  // namespace ui::runtime
