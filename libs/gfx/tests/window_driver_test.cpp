// The window driver end to end: small applications in a real SDL window on a
// private X server, driven by xdotool, looked at with screenshots.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gfx/bitmap.hpp"
#include "gfx/font/services.hpp"
#include "gfx/window/cpu/software.hpp"
#include "gfx/window/driver.hpp"
#include "testkit/session_bus.hpp"
#include "testkit/wait.hpp"
#include "ui/element/element.hpp"
#include "ui/runtime/runtime.hpp"
#include "window_probe.hpp"

namespace window_driver_test {

using gfx::input::FrameInput;
using gfx::input::InputEvent;
using gfx::input::WindowRequest;
using gfx::scene::Color;
using gfx::scene::Rect;
using gfx::scene::Scene;
using gfx::scene::SceneHandle;
using gfx_test::Probe;
using gfx_test::start_probe;
using namespace std::chrono_literals;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The scene the screenshots compare: rectangles, rounded and outlined
// shapes, a shadow, cell and proportional-size text, and an image.
SceneHandle reference_scene() {
  auto s = std::make_shared<Scene>(Color{0.11f, 0.12f, 0.16f, 1});
  s->fill_rect(Rect{1, 1, 20, 3}, Color{0.9f, 0.3f, 0.2f, 1});
  s->shadow(Rect{3, 6, 16, 4}, Color{0, 0, 0, 0.6f}, 0.5f, 0.6f, 0.2f, 0.3f);
  s->fill_rounded_rect(Rect{3, 6, 16, 4}, Color{0.2f, 0.6f, 0.9f, 1}, 0.5f);
  s->stroke_rounded_rect(Rect{2.5f, 11.25f, 30.3f, 2.5f}, Color{1, 1, 1, 0.8f}, 0.4f);
  s->push_opacity(0.7f);
  s->fill_rect(Rect{30, 2, 12.5f, 7.75f}, Color{0.2f, 0.9f, 0.4f, 1});
  s->pop_opacity();
  gfx::scene::node::Text t{"Window \xE2\x86\x92 frame: 0123 gjpq", 3, 12, Color{1, 1, 0.8f, 1}};
  s->nodes.push_back(t);
  t.text = "bigger";
  t.y = 15;
  t.size = 1.5f;
  s->nodes.push_back(t);
  std::vector<std::uint8_t> px(16 * 16 * 4);
  for (int i = 0; i < 256; ++i) {
    px[i * 4] = static_cast<std::uint8_t>(i);
    px[i * 4 + 1] = static_cast<std::uint8_t>(255 - i);
    px[i * 4 + 2] = static_cast<std::uint8_t>((i * 7) & 255);
    px[i * 4 + 3] = 255;
  }
  s->image(Rect{44, 1, 8, 4}, gfx::bitmap::Bitmap::from_rgba_vec(16, 16, std::move(px), true).value());
  return s;
}

// A white square on black at column x: the animating scenarios' frames.
SceneHandle square_scene(float x) {
  auto s = std::make_shared<Scene>(Color{0, 0, 0, 1});
  s->fill_rect(Rect{x, 2, 3, 3}, Color{1, 1, 1, 1});
  return s;
}

// Prints the frame's size and zoom, and every input event.
std::string describe(const InputEvent& e) {
  auto m = [](const gfx::input::Modifiers& mods) {
    return fmt::format("{}{}{}{}", mods.ctrl ? "c" : "-", mods.alt ? "a" : "-", mods.shift ? "s" : "-",
                       mods.super ? "g" : "-");
  };
  if (const auto* c = e.get<InputEvent::Char>()) return fmt::format("char {} {}", static_cast<std::uint32_t>(c->ch), m(c->mods));
  if (const auto* k = e.get<InputEvent::Key>())
    return fmt::format("key {} {} {}", static_cast<int>(k->key), k->number, m(k->mods));
  if (const auto* d = e.get<InputEvent::MouseDown>()) return fmt::format("down {} {}", d->pos.x, d->pos.y);
  if (const auto* u = e.get<InputEvent::MouseUp>()) return fmt::format("up {} {}", u->pos.x, u->pos.y);
  if (const auto* v = e.get<InputEvent::MouseMove>()) return fmt::format("move {} {}", v->pos.x, v->pos.y);
  if (const auto* r = e.get<InputEvent::RightClick>()) return fmt::format("right {} {}", r->pos.x, r->pos.y);
  if (const auto* s = e.get<InputEvent::Scroll>())
    return fmt::format("scroll {} {} {} {} {}", s->pixels, s->pos.x, s->pos.y, s->delta.x, s->delta.y);
  return fmt::format("event {}", e.tag());
}

// How long the calling thread has waited so far for a CPU while it was ready
// to run (the scheduler's run delay); 0 where the kernel does not say.
unsigned long long cpu_wait_ns() {
  unsigned long long ran = 0, waited = 0;
  std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
  if (f == nullptr) return 0;
  if (std::fscanf(f, "%llu %llu", &ran, &waited) != 2) waited = 0;
  std::fclose(f);
  return waited;
}

// The applications of the scenarios. Each names the time of its next frame:
// "idle" none, "wake" 250 ms on, "slow" 5 s on (which the pacing cuts to
// 250 ms), the others 50 ms on.
struct ProbeApp {
  std::string mode;
  SceneHandle scene = reference_scene();
  std::uint64_t frames = 0;
  int quit_after = std::getenv("ZUVFE_PROBE_QUIT") ? std::atoi(std::getenv("ZUVFE_PROBE_QUIT")) : -1;

  // Once the window is idle, another thread wakes the loop 30 ms after a
  // frame; the frame after the wake reports how long it came after it.
  base::Instant last_time{};
  std::shared_ptr<std::atomic<std::int64_t>> woke = std::make_shared<std::atomic<std::int64_t>>(0);
  bool wake_sent = false;
  std::jthread waking{};  // the latest waking thread, joined before the next and at the end
  void wake_check(FrameInput& in) {
    const std::int64_t w = woke->load();
    if (wake_sent && w != 0) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      say(fmt::format("wake-delay {}", static_cast<double>(now - w) / 1e6));
      woke->store(0);
      wake_sent = false;
    } else if (!wake_sent && in.time - last_time >= 0.2 && in.handle) {
      auto waker = in.handle;
      auto flag = woke;
      waking = std::jthread([waker, flag] {
        std::this_thread::sleep_for(30ms);
        flag->store(std::chrono::steady_clock::now().time_since_epoch().count());
        waker->wake();
      });
      wake_sent = true;
    }
    last_time = in.time;
  }

  SceneHandle frame(FrameInput& in) {
    // A hidden window steps the application without drawing.
    if (!in.visible) {
      say(fmt::format("hidden step {}", in.time.seconds()));
      if (mode != "idle") gfx::input::push_request(in.requests, WindowRequest::wake_at(in.time + 0.05f));
      return scene;
    }
    ++frames;
    const float cw = in.cell_size ? (*in.cell_size)[0] : 0, ch = in.cell_size ? (*in.cell_size)[1] : 0;
    for (const auto& e : in.events) say("ev " + describe(e));
    // When a key reached the application, on the clock the test reads too.
    if (std::any_of(in.events.begin(), in.events.end(),
                    [](const InputEvent& e) { return e.get<InputEvent::Key>() || e.get<InputEvent::Char>(); }))
      say(fmt::format("key-at {} {} {}", std::chrono::steady_clock::now().time_since_epoch().count(),
                      gfx::window::loop_wakeups(), in.time.seconds()));
    if (mode == "wake" || mode == "slow") wake_check(in);
    if (mode != "idle")
      gfx::input::push_request(
          in.requests, WindowRequest::wake_at(in.time + (mode == "wake" ? 0.25f : mode == "slow" ? 5.0f : 0.05f)));
    if (mode == "keepawake" && frames >= 3)
      gfx::input::push_request(in.requests, WindowRequest::keep_awake(frames <= 10));
    if (mode == "animate") {
      gfx::input::push_request(in.requests, WindowRequest::animating(true));
      scene = square_scene(static_cast<float>(frames % 50));
    }
    if (mode == "move") {  // the square moves a cell a frame for 20 frames, then stands
      gfx::input::push_request(in.requests, WindowRequest::animating(frames < 20));
      scene = square_scene(static_cast<float>(std::min<std::uint64_t>(frames, 20)));
    }
    say(fmt::format("frame {} {} {} {} {} {} {} {}", frames, static_cast<long>(in.size[0] * cw + 0.5f),
                    static_cast<long>(in.size[1] * ch + 0.5f), cw, ch, in.time.seconds(), gfx::window::loop_wakeups(),
                    cpu_wait_ns()));
    if (quit_after >= 0 && static_cast<int>(frames) >= quit_after) {
      gfx::input::push_request(in.requests, WindowRequest::plain(WindowRequest::Minimize));
      return nullptr;
    }
    return scene;
  }
};

// A real UI runtime with a text field, a button and a scroll view; prints
// the messages, where its elements are, and the scroll view's offset.
struct FieldApp {
  using Msg = std::string;
  using E = ui::Element<std::string>;
  std::uint64_t change_counter = 0;
  std::uint8_t theme = 0;
  std::string text;

  bool update(Msg m) {
    ++change_counter;
    if (m.rfind("text:", 0) == 0) text = m.substr(5);
    say("msg " + m);
    return false;
  }
  void set_frame_flag(const ui::runtime::FrameFacts&) {}
  bool tick(base::Instant) { return false; }
  std::vector<WindowRequest> window_requests() { return {}; }
  std::optional<base::Instant> next_wake() { return std::nullopt; }
  E view_timed(ui::FrameArena& a, float, float, const ui::runtime::Theme&) {
    E col = E::column(a);
    for (int i = 0; i < 30; ++i) col.append_child(E::text(a, fmt::format("row {}", i)).height(ui::Length::fixed(1)));
    E list = E::scroll(a, std::move(col)).width(ui::Length::fixed(20)).height(ui::Length::fixed(10));
    E field = E::text_input(a, text, ui::element::share([](std::string v) { return "text:" + v; }))
                  .width(ui::Length::fixed(30));
    return E::column(a)
        .child(std::move(field).id(std::string_view("field")))
        .child(E::button(a, "press", std::string("press")).id(std::string_view("press")))
        .child(std::move(list).id(std::string_view("list")));
  }
};

struct RuntimeProbe {
  ui::runtime::Runtime<FieldApp> rt{FieldApp{}};
  std::optional<float> shown_offset;
  bool placed = false;

  void use_window_services() { rt.use_window_services(); }
  SceneHandle frame(FrameInput& in) {
    auto scene = rt.frame(in);
    if (!placed) {
      for (const char* name : {"field", "press", "list"}) {
        const auto id = ui::element::key_id(std::string_view(name));
        for (const auto& n : rt.nodes)
          if (n.id == id) {
            say(fmt::format("node {} {} {} {} {}", name, n.rect.x, n.rect.y, n.rect.w, n.rect.h));
            break;
          }
      }
      placed = true;
    }
    const float y = rt.state.offset_of(ui::element::key_id(std::string_view("list"))).second;
    if (!shown_offset || *shown_offset != y) say(fmt::format("scroll {}", y));
    shown_offset = y;
    return scene;
  }
};

TEST(WindowProbe, DISABLED_Run) {
  const char* mode = std::getenv("ZUVFE_WINDOW_PROBE");
  // Disabled: it is the application of the window tests, run only in their child processes.
  if (mode == nullptr) return;
  const char* r = std::getenv("ZUVFE_PROBE_RENDERER");
  const std::string renderer = r != nullptr ? r : "cpu";
  auto options = gfx::window::WindowOptions::new_("zuv");
  options.scale = 1.0f;
  options.decorations = false;
  options.maximized = std::getenv("ZUVFE_PROBE_MAXIMIZED") != nullptr;
  const auto choice = renderer == "auto"  ? gfx::window::RendererChoice::Auto
                      : renderer == "gpu" ? gfx::window::RendererChoice::Gpu
                                          : gfx::window::RendererChoice::Cpu;
  auto result = std::string_view(mode) == "runtime" ? gfx::window::run_window(options, RuntimeProbe{}, choice)
                                                    : gfx::window::run_window(options, ProbeApp{mode}, choice);
  say(result ? "run ended" : "run failed: " + result.error().text());
}

class WindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto x = testkit::Xvfb::start(1280, 800);
    ASSERT_TRUE(x) << x.error().text();
    x_.emplace(std::move(*x));
  }
  const testkit::Xvfb& x() const { return *x_; }
  std::optional<testkit::Xvfb> x_;
};

// The software renderer's own frame of the scene at a size and zoom.
std::vector<std::uint32_t> own_frame(const SceneHandle& scene, std::uint32_t w, std::uint32_t h, std::uint32_t zoom) {
  gfx::font::install_text_services();
  auto presenter = std::make_unique<gfx::window::cpu::MemoryPresenter>();
  auto* mem = presenter.get();
  gfx::window::cpu::SoftwareRenderer r(std::move(presenter));
  EXPECT_TRUE(r.render_frame(scene, w, h, zoom).value());
  return mem->buffer.pixels();
}

// Waits until a screenshot of the window has w x h pixels equal to `want`;
// returns how many differ in the last screenshot of that size (all of them
// when none came) and keeps it in `shot` when asked.
std::size_t pixels_off(const testkit::Xvfb& x, std::uint64_t window, const std::vector<std::uint32_t>& want,
                       int w, int h, std::optional<testkit::Xvfb::Image>* shot = nullptr) {
  std::size_t differing = want.size();
  testkit::wait_until(
      [&] {
        auto s = x.screenshot(window);
        if (!s || s->width != w || s->height != h) return false;
        differing = 0;
        for (int y = 0; y < h; ++y)
          for (int xx = 0; xx < w; ++xx) differing += s->pixel(xx, y) != want[static_cast<std::size_t>(y) * w + xx];
        if (shot != nullptr) *shot = std::move(*s);
        return differing == 0;
      },
      10s, 100ms);
  return differing;
}

TEST_F(WindowTest, ScreenshotEqualsTheSoftwareRenderersFrame) {
  for (const auto& [scale, zoom] : {std::pair{"1", 4u}, std::pair{" 1.5 ", 6u}}) {
    auto p = start_probe(x(), "scene", {{"GFX_ZOOM", scale}, {"ZUVFE_PROBE_MAXIMIZED", "1"}});
    ASSERT_TRUE(p) << p.error().text();
    auto line = p->wait_line("frame 1 ");
    ASSERT_TRUE(line) << line.error().text();
    unsigned long n = 0, w = 0, h = 0;
    float cw = 0, ch = 0;
    ASSERT_EQ(std::sscanf(line->c_str(), "frame %lu %lu %lu %f %f", &n, &w, &h, &cw, &ch), 5) << *line;
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(h, 720u);
    EXPECT_EQ(cw, 2.0f * zoom);
    EXPECT_EQ(ch, 4.0f * zoom);
    const auto want = own_frame(reference_scene(), w, h, zoom);
    // The first frames may still be on their way to the server.
    std::optional<testkit::Xvfb::Image> shot;
    const std::size_t differing = pixels_off(x(), p->window, want, static_cast<int>(w), static_cast<int>(h), &shot);
    ASSERT_TRUE(shot) << "no screenshot of the window";
    EXPECT_EQ(differing, 0u) << "zoom " << zoom << ": pixels that differ from the software renderer's frame";
    if (differing != 0) (void)x().screenshot_png(fmt::format("/tmp/zuvfe-window-zoom{}.png", zoom), p->window);
  }
}

// Each frame changes only the strip the square left and entered; what the
// window shows at the end is still the whole last frame, with no trail.
TEST_F(WindowTest, FramesThatChangeAStripLeaveNoTrail) {
  auto p = start_probe(x(), "move", {{"GFX_ZOOM", "1"}});
  ASSERT_TRUE(p) << p.error().text();
  auto line = p->wait_line("frame 20 ");
  ASSERT_TRUE(line) << line.error().text();
  unsigned long n = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(line->c_str(), "frame %lu %lu %lu", &n, &w, &h), 3) << *line;
  const auto want = own_frame(square_scene(20), w, h, 4);
  EXPECT_EQ(pixels_off(x(), p->window, want, static_cast<int>(w), static_cast<int>(h)), 0u)
      << "pixels that differ from the last frame";
}

// The lines of the probe that start with "frame ", as fields.
struct FrameLine {
  unsigned long n = 0, w = 0, h = 0;
  float cw = 0, ch = 0, time = 0;
  unsigned long long wakeups = 0;
  unsigned long long cpu_wait_ns = 0;  // the loop thread's run delay so far
};
std::vector<FrameLine> frames(const Probe& p) {
  std::vector<FrameLine> out;
  for (const auto& l : p.lines()) {
    FrameLine f;
    if (std::sscanf(l.c_str(), "frame %lu %lu %lu %f %f %f %llu %llu", &f.n, &f.w, &f.h, &f.cw, &f.ch, &f.time,
                    &f.wakeups, &f.cpu_wait_ns) == 8)
      out.push_back(f);
  }
  return out;
}

// Waits for a line equal to `want`.
::testing::AssertionResult saw(const Probe& p, const std::string& want, std::chrono::milliseconds t = 10s) {
  const bool ok = testkit::wait_until(
      [&] {
        for (const auto& l : p.lines())
          if (l == want) return true;
        return false;
      },
      t, 20ms);
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no line \"" << want << "\"; output:\n" << p.child.out() << "\nstderr:\n"
                                       << p.child.err();
}

TEST_F(WindowTest, PointerWheelAndKeysArriveInCells) {
  auto p = start_probe(x(), "input", {{"GFX_ZOOM", "1.25"}});  // zoom 5: cells of 10 x 20 pixels
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(p->wait_line("frame 1 "));
  auto g = x().geometry(p->window);
  ASSERT_TRUE(g) << g.error().text();
  ASSERT_TRUE(x().xdotool({"windowfocus", "--sync", std::to_string(p->window)}));
  ASSERT_TRUE(x().move_pointer(g->x + 105, g->y + 210));
  EXPECT_TRUE(saw(*p, "ev move 10.5 10.5"));
  ASSERT_TRUE(x().click(1));
  EXPECT_TRUE(saw(*p, "ev down 10.5 10.5"));
  EXPECT_TRUE(saw(*p, "ev up 10.5 10.5"));
  ASSERT_TRUE(x().click(3));
  EXPECT_TRUE(saw(*p, "ev right 10.5 10.5"));
  // One wheel notch is three rows; down moves further into the content.
  ASSERT_TRUE(x().click(5));
  EXPECT_TRUE(saw(*p, "ev scroll 0 10.5 10.5 0 3"));
  ASSERT_TRUE(x().click(4));
  EXPECT_TRUE(saw(*p, "ev scroll 0 10.5 10.5 0 -3"));
  ASSERT_TRUE(x().click(7));
  EXPECT_TRUE(saw(*p, "ev scroll 0 10.5 10.5 3 -0"));  // -3 x 0 is -0
  ASSERT_TRUE(x().type("hI"));
  EXPECT_TRUE(saw(*p, "ev char 104 ----"));
  EXPECT_TRUE(saw(*p, "ev char 73 --s-"));
  ASSERT_TRUE(x().key("ctrl+c"));
  EXPECT_TRUE(saw(*p, "ev char 99 c---"));
  ASSERT_TRUE(x().key("ctrl+v"));
  EXPECT_TRUE(saw(*p, "ev char 118 c---"));
  ASSERT_TRUE(x().key("space"));
  EXPECT_TRUE(saw(*p, "ev char 32 ----"));
  ASSERT_TRUE(x().key("Return"));
  EXPECT_TRUE(saw(*p, "ev key 0 0 ----"));
  ASSERT_TRUE(x().key("F5"));
  EXPECT_TRUE(saw(*p, "ev key 14 5 ----"));
  // Zoom keys change the cell size and never reach the application.
  ASSERT_TRUE(x().key("ctrl+plus"));
  EXPECT_TRUE(testkit::wait_until([&] { auto f = frames(*p); return !f.empty() && f.back().cw == 12.0f; }, 10s));
  ASSERT_TRUE(x().key("ctrl+minus"));
  ASSERT_TRUE(x().key("ctrl+minus"));
  EXPECT_TRUE(testkit::wait_until([&] { auto f = frames(*p); return !f.empty() && f.back().cw == 8.0f; }, 10s));
  ASSERT_TRUE(x().key("ctrl+0"));
  EXPECT_TRUE(testkit::wait_until([&] { auto f = frames(*p); return !f.empty() && f.back().cw == 10.0f; }, 10s));
  for (const auto& l : p->lines()) {
    EXPECT_NE(l, "ev char 61 cs--");
    EXPECT_NE(l, "ev char 45 c---");
    EXPECT_NE(l, "ev char 48 c---");
  }
}

TEST_F(WindowTest, RuntimeGetsClicksTypingWheelAndTheSystemClipboard) {
  auto p = start_probe(x(), "runtime", {{"GFX_ZOOM", "1"}});  // cells of 8 x 16 pixels
  ASSERT_TRUE(p) << p.error().text();
  auto g = x().geometry(p->window);
  ASSERT_TRUE(g) << g.error().text();
  auto centre = [&](const std::string& name) -> std::pair<int, int> {
    auto line = p->wait_line("node " + name + " ");
    float rx = 0, ry = 0, rw = 0, rh = 0;
    if (!line || std::sscanf(line->c_str() + 6 + name.size(), "%f %f %f %f", &rx, &ry, &rw, &rh) != 4) {
      ADD_FAILURE() << "no placement of " << name;
      return {0, 0};
    }
    return {g->x + static_cast<int>((rx + rw / 2) * 8), g->y + static_cast<int>((ry + rh / 2) * 16)};
  };
  const auto field = centre("field"), press = centre("press"), list = centre("list");
  ASSERT_TRUE(x().xdotool({"windowfocus", "--sync", std::to_string(p->window)}));

  ASSERT_TRUE(x().move_pointer(press.first, press.second));
  ASSERT_TRUE(x().click(1));
  EXPECT_TRUE(saw(*p, "msg press"));

  ASSERT_TRUE(x().move_pointer(field.first, field.second));
  ASSERT_TRUE(x().click(1));
  ASSERT_TRUE(x().type("abc"));
  EXPECT_TRUE(saw(*p, "msg text:abc"));
  // Select all and copy: another X client reads it from the system clipboard.
  ASSERT_TRUE(x().key("ctrl+a"));
  ASSERT_TRUE(x().key("ctrl+c"));
  std::string copied;
  EXPECT_TRUE(testkit::wait_until(
      [&] {
        auto t = x().clipboard_text();
        copied = t ? *t : t.error().text();
        return copied == "abc";
      },
      10s, 100ms))
      << copied;
  // Another client owns the clipboard; pasting replaces the selection.
  auto owner = x().own_clipboard("from xclip \xE2\x9C\x93");
  ASSERT_TRUE(owner) << owner.error().text();
  ASSERT_TRUE(x().key("ctrl+v"));
  EXPECT_TRUE(saw(*p, "msg text:from xclip \xE2\x9C\x93"));

  // Wheel notches over the list: three rows each.
  ASSERT_TRUE(x().move_pointer(list.first, list.second));
  ASSERT_TRUE(x().click(5));
  EXPECT_TRUE(saw(*p, "scroll 3"));
  ASSERT_TRUE(x().click(5));
  ASSERT_TRUE(x().click(5));
  EXPECT_TRUE(saw(*p, "scroll 9"));
}

// An idle window is stepped four times a second. Its frames present nothing
// new, so the first 45 come 16.667 ms apart and the later ones 250 ms apart,
// with no more loop wake-ups than frames and the window system's own events;
// a pointer move brings the fast rate back at once. The bounds are loose: they
// tell the two periods apart and from a loop that sleeps until input.
TEST_F(WindowTest, AnIdleWindowIsSteppedFourTimesASecond) {
  auto p = start_probe(x(), "idle");
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(testkit::wait_until([&] { return p->count("frame ") >= 60; }, 30s)) << p->child.out();
  auto median = [](std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0f : v[v.size() / 2];
  };
  {
    const auto all = frames(*p);
    std::vector<float> fast;
    for (std::size_t i = 2; i < 40; ++i) fast.push_back(all[i].time - all[i - 1].time);
    EXPECT_LT(median(fast), 0.05f) << "the first frames come at the fast rate";
  }
  const auto before = frames(*p).back();
  const auto t0 = std::chrono::steady_clock::now();
  // The measurement needs the time to pass; nothing is decided by it alone.
  std::this_thread::sleep_for(3s);
  const auto span = frames(*p);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<float> idle;
  for (std::size_t i = 1; i < span.size(); ++i)
    if (span[i - 1].n >= before.n) idle.push_back(span[i].time - span[i - 1].time);
  ASSERT_GE(idle.size(), 4u) << "an idle window stood still";
  EXPECT_GT(median(idle), 0.2f);
  EXPECT_LT(median(idle), 0.4f);
  const double steps_per_s = static_cast<double>(idle.size()) / seconds;
  const double wake_rate = static_cast<double>(span.back().wakeups - before.wakeups) / seconds;
  EXPECT_LE(wake_rate, 10.0);
  std::printf("idle: %.2f frame steps/s, %.2f wake-ups/s, median interval %.1f ms\n", steps_per_s, wake_rate,
              median(idle) * 1000);
  // Input: the fast rate again, from the frame it brings on.
  const std::size_t seen = p->count("frame ");
  ASSERT_TRUE(x().move_pointer(40, 40));
  ASSERT_TRUE(testkit::wait_until([&] { return p->count("frame ") >= seen + 12; }, 10s)) << "input brought no frames";
  const auto after = frames(*p);
  std::vector<float> woken;
  for (std::size_t i = seen + 1; i < seen + 12; ++i) woken.push_back(after[i].time - after[i - 1].time);
  EXPECT_LT(median(woken), 0.05f) << "the fast rate after input";
}

// An animating application gets a frame every 16.667 ms: the median frame
// interval lies within 10 % of it (60 frames per second ± 10 %), and over 3 s
// the rate is held to 45–66 frames per second. A loaded machine makes frames
// late by leaving the woken loop waiting for a CPU; that wait is the
// machine's, not the pacing's, so the slow bounds are taken without it: an
// interval less the loop's run delay in it, and the rate over the time the
// loop was not kept waiting.
TEST_F(WindowTest, AnimatingAppGetsSixtyFramesASecond) {
  auto p = start_probe(x(), "animate");
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(p->wait_line("frame 30 "));
  const auto first = frames(*p).back();
  ASSERT_TRUE(testkit::wait_until([&] { return frames(*p).back().time - first.time >= 3.0f; }, 20s));
  auto all = frames(*p);
  std::vector<float> gaps, unstarved;
  for (std::size_t i = 1; i < all.size(); ++i)
    if (all[i - 1].n >= first.n) {
      const float gap = all[i].time - all[i - 1].time;
      gaps.push_back(gap);
      unstarved.push_back(gap - static_cast<float>(all[i].cpu_wait_ns - all[i - 1].cpu_wait_ns) / 1e9f);
    }
  ASSERT_GT(gaps.size(), 10u);
  auto median_ms = [](std::vector<float> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2] * 1000;
  };
  const auto last = all.back();
  const float span = last.time - first.time;
  const float waited = static_cast<float>(last.cpu_wait_ns - first.cpu_wait_ns) / 1e9f;
  const float rate = static_cast<float>(last.n - first.n) / span;
  const float unstarved_rate = static_cast<float>(last.n - first.n) / std::max(span - waited, 0.001f);
  const std::string facts =
      fmt::format("median interval {:.3f} ms ({:.3f} ms less the run delay), {:.2f} frames/s ({:.2f} over the {:.2f} "
                  "of {:.2f} s the loop was not kept waiting for a CPU)",
                  median_ms(gaps), median_ms(unstarved), rate, unstarved_rate, span - waited, span);
  EXPECT_GE(median_ms(gaps), 16.667f * 0.9f) << facts;
  EXPECT_LE(median_ms(unstarved), 16.667f * 1.1f) << facts;
  EXPECT_GE(unstarved_rate, 45.0f) << facts;
  EXPECT_LE(rate, 66.0f) << facts;
  std::printf("animating: %s\n", facts.c_str());
}

// While idle the next frame is 250 ms away; a wake from another thread
// brings it within one active period (16.667 ms) without a redraw of its own.
TEST_F(WindowTest, WakeFromAnotherThreadBringsTheNextFrameSoon) {
  auto p = start_probe(x(), "wake");
  ASSERT_TRUE(p) << p.error().text();
  // Without the wake every delay is about 220 ms; a loaded machine may delay
  // some woken frames too, but not all three.
  ASSERT_TRUE(testkit::wait_until([&] { return p->count("wake-delay ") >= 3; }, 60s))
      << p->child.out() << p->child.err();
  double best_ms = 1e9;
  for (const auto& line : p->lines())
    if (line.rfind("wake-delay ", 0) == 0) best_ms = std::min(best_ms, std::atof(line.c_str() + 11));
  EXPECT_LT(best_ms, 150.0) << p->child.out();
  std::printf("frame %.2f ms after the wake (best of three)\n", best_ms);
}

// Under a Wayland compositor the loop waits on the compositor's connection
// and the wake together, as it does on X11. Four key presses a second apart:
// each reaches the application at once, even while its next frame is 250 ms
// away. Once the fast frames after the last key are over, the loop wakes for
// its frames (four a second, and in "slow" the frames other threads wake
// it for), not to look for input every few milliseconds; a wake from another
// thread brings its frame at once. Both renderers draw there.
TEST_F(WindowTest, UnderAWaylandCompositorInputAndWakesEndTheWaitAtOnce) {
  auto w = testkit::Weston::start_on(x());
  ASSERT_TRUE(w) << w.error().text();
  struct Case {
    const char* renderer;
    const char* scenario;
  } cases[] = {{"cpu", "idle"}, {"cpu", "slow"}, {"gpu", "slow"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} renderer, {}", c.renderer, c.scenario));
    auto p = start_probe(*w, c.scenario, c.renderer);
    ASSERT_TRUE(p) << p.error().text();
    ASSERT_TRUE(p->wait_line("frame 1 ", 60s)) << p->child.err();
    struct KeyAt {
      double delay_ms;
      unsigned long long wakeups;
      double time;
    };
    std::vector<KeyAt> keys;
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(1s);
      const std::size_t seen = p->count("key-at ");
      const auto sent = std::chrono::steady_clock::now().time_since_epoch().count();
      ASSERT_TRUE(x().key("a"));
      ASSERT_TRUE(testkit::wait_until([&] { return p->count("key-at ") > seen; }, 30s)) << p->child.out();
      std::vector<std::string> lines;
      for (const auto& l : p->lines())
        if (l.rfind("key-at ", 0) == 0) lines.push_back(l);
      long long at = 0;
      KeyAt k{};
      ASSERT_EQ(std::sscanf(lines[seen].c_str(), "key-at %lld %llu %lf", &at, &k.wakeups, &k.time), 3) << lines[seen];
      k.delay_ms = static_cast<double>(at - sent) / 1e6;
      keys.push_back(k);
    }
    double worst_ms = -1e9;
    for (const auto& k : keys) worst_ms = std::max(worst_ms, k.delay_ms);
    // From xdotool's start, through the X server and the compositor.
    EXPECT_LT(worst_ms, 1000.0) << p->child.out();
    const double quiet_from = keys.back().time + 1.0;
    ASSERT_TRUE(testkit::wait_until(
        [&] {
          auto f = frames(*p);
          return !f.empty() && f.back().time >= quiet_from + 2.0;
        },
        30s))
        << p->child.out();
    const auto all = frames(*p);
    const auto first = std::find_if(all.begin(), all.end(), [&](const FrameLine& f) { return f.time >= quiet_from; });
    ASSERT_NE(first, all.end());
    const double wake_rate =
        static_cast<double>(all.back().wakeups - first->wakeups) / (all.back().time - first->time);
    EXPECT_LE(wake_rate, 20.0) << p->child.out();
    double wake_ms = -1;
    if (std::string_view(c.scenario) == "slow") {
      ASSERT_TRUE(testkit::wait_until([&] { return p->count("wake-delay ") >= 2; }, 30s)) << p->child.out();
      wake_ms = 1e9;
      for (const auto& line : p->lines())
        if (line.rfind("wake-delay ", 0) == 0) wake_ms = std::min(wake_ms, std::atof(line.c_str() + 11));
      EXPECT_LT(wake_ms, 150.0) << p->child.out();
    }
    std::printf("wayland, %s renderer, %s: key taken at most %.1f ms after xdotool started, %.1f wake-ups/s, "
                "frame %.1f ms after a wake\n",
                c.renderer, c.scenario, worst_ms, wake_rate, wake_ms);
  }
}

// Keep-awake asks the session bus's screen saver once while the request
// holds and withdraws it once afterwards.
TEST_F(WindowTest, KeepAwakeInhibitsTheScreenSaverOnTheSessionBus) {
  auto session_bus = testkit::SessionBus::start();
  ASSERT_TRUE(session_bus) << session_bus.error().text();
  testkit::SpawnOptions bus;
  bus.env = {session_bus->env()};
  const std::string script = std::string(std::getenv("ZUVFE_SOURCE_DIR")) + "/libs/gfx/tests/data/fake_screensaver.py";
  auto saver = testkit::Child::spawn({"/usr/bin/python3", script}, bus);
  ASSERT_TRUE(saver) << saver.error().text();
  ASSERT_TRUE(testkit::wait_until([&] { return saver->out().find("ready\n") != std::string::npos; }, 20s))
      << saver->err();

  auto p = start_probe(x(), "keepawake", {session_bus->env(), {"ZUVFE_PROBE_QUIT", "16"}}, false);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->child.wait_for(20s), 0) << p->child.err();
  EXPECT_TRUE(testkit::wait_until([&] { return saver->out().find("uninhibit") != std::string::npos; }, 10s));
  EXPECT_EQ(saver->out(), "ready\ninhibit zuv / Playing a video\nuninhibit 7\n");
}

TEST_F(WindowTest, StartupTraceAndRendererLines) {
  auto p = start_probe(x(), "scene", {{"GFX_DEBUG_STARTUP", ""}, {"ZUVFE_PROBE_QUIT", "3"}}, false);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->child.wait_for(20s), 0) << p->child.err();
  EXPECT_TRUE(saw(*p, "run ended"));
  const std::string err = p->child.err();
  for (const char* line : {"gfx-startup: window at ", "gfx-startup: renderer at ", "gfx-startup: first present at ",
                           "gfx: renderer: cpu (software raster)\n"}) {
    const auto at = err.find(line);
    EXPECT_NE(at, std::string::npos) << line << "\n" << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "twice: " << line;
  }
  EXPECT_NE(err.find("gfx-startup: font prewarm done at +"), std::string::npos) << err;
  EXPECT_EQ(err.find("gfx: renderer unavailable"), std::string::npos) << err;
  // Without the variable nothing is traced.
  auto quiet = start_probe(x(), "scene", {{"ZUVFE_PROBE_QUIT", "2"}}, false);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->child.wait_for(20s), 0);
  EXPECT_EQ(quiet->child.err().find("gfx-startup"), std::string::npos) << quiet->child.err();
}

// With no Vulkan driver listed the Vulkan renderer cannot be built: the
// automatic mode falls back with its line, the Vulkan-only mode ends the run.
TEST_F(WindowTest, RendererFallbackAndGpuOnlyFailure) {
  const std::vector<std::pair<std::string, std::string>> no_vulkan{{"VK_ICD_FILENAMES", "/nonexistent.json"},
                                                                   {"VK_DRIVER_FILES", "/nonexistent.json"},
                                                                   {"ZUVFE_PROBE_QUIT", "3"}};
  auto env = no_vulkan;
  env.emplace_back("ZUVFE_PROBE_RENDERER", "auto");
  auto p = start_probe(x(), "scene", env, false);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->child.wait_for(20s), 0) << p->child.err();
  EXPECT_TRUE(saw(*p, "run ended"));
  const std::string err = p->child.err();
  const std::string prefix = "gfx: renderer unavailable (";
  const auto at = err.find(prefix);
  ASSERT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(prefix, at + 1), std::string::npos) << "fallback line twice:\n" << err;
  const std::string line = err.substr(at, err.find('\n', at) - at);
  const std::string tail = "), trying fallback";
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << err;
  EXPECT_GT(err.find("gfx: renderer: cpu (software raster)\n"), at) << err;
  EXPECT_EQ(p->count("frame "), 3u);

  env = no_vulkan;
  env.emplace_back("ZUVFE_PROBE_RENDERER", "gpu");
  auto gpu = start_probe(x(), "scene", env, false);
  ASSERT_TRUE(gpu);
  EXPECT_EQ(gpu->child.wait_for(20s), 0) << gpu->child.err();
  auto failed = gpu->wait_line("run failed: window: ");
  EXPECT_TRUE(failed) << gpu->child.out();
  EXPECT_EQ(gpu->child.err().find("trying fallback"), std::string::npos) << gpu->child.err();
  EXPECT_EQ(gpu->count("frame "), 0u);
}

// With a Vulkan driver on the machine (lavapipe) the automatic mode builds
// the Vulkan renderer and falls back to nothing.
TEST_F(WindowTest, AutomaticModeUsesVulkanWhenItCanBeBuilt) {
  auto p = start_probe(x(), "scene", {{"ZUVFE_PROBE_RENDERER", "auto"}, {"ZUVFE_PROBE_QUIT", "3"}}, false);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->child.wait_for(60s), 0) << p->child.err();
  EXPECT_TRUE(saw(*p, "run ended"));
  const std::string err = p->child.err();
  EXPECT_NE(err.find("gfx: renderer: gpu (vulkan)\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("trying fallback"), std::string::npos) << err;
  EXPECT_EQ(err.find("software raster"), std::string::npos) << err;
  EXPECT_EQ(p->count("frame "), 3u);
}

// Without a display the event loop cannot be made: the run ends with the
// window error naming it, and no frame runs.
// An empty DISPLAY leaves SDL only a driver that draws nowhere, which must
// not count as a window.
TEST_F(WindowTest, NoDisplayEndsTheRunWithTheEventLoopError) {
  for (const char* display : {":65000", ""}) {
    SCOPED_TRACE(display);
    auto p = start_probe(x(), "scene", {{"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}}, false);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->child.wait_for(30s), 0) << p->child.err();
    auto line = p->wait_line("run failed: ");
    ASSERT_TRUE(line) << line.error().text();
    EXPECT_EQ(line->rfind("run failed: window: event loop: ", 0), 0u) << *line;
    EXPECT_EQ(p->count("frame "), 0u);
  }
}

TEST_F(WindowTest, ZoomFromTheEnvironment) {
  struct Case {
    const char* value;
    float cell_width;
  };
  for (const Case c : {Case{" 2 ", 16}, Case{"1.5", 12}, Case{"0", 8}, Case{"-1", 8}, Case{"abc", 8}, Case{"", 8},
                       Case{"inf", 8}, Case{"9", 48}}) {
    auto p = start_probe(x(), "scene", {{"GFX_ZOOM", c.value}, {"ZUVFE_PROBE_QUIT", "1"}}, false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->child.wait_for(20s), 0) << p->child.err();
    auto f = frames(*p);
    ASSERT_EQ(f.size(), 1u) << p->child.out();
    EXPECT_EQ(f[0].cw, c.cell_width) << "GFX_ZOOM=\"" << c.value << "\"";
    EXPECT_EQ(f[0].ch, 2 * c.cell_width);
  }
}

TEST_F(WindowTest, FullScreenFromTheEnvironment) {
  struct Case {
    const char* value;
    unsigned long w, h;
  };
  for (const Case c : {Case{"1", 1280, 800}, Case{"true", 1280, 800}, Case{"TRUE", 960, 720}, Case{"yes", 960, 720},
                       Case{"0", 960, 720}}) {
    auto p = start_probe(x(), "scene", {{"GFX_FULLSCREEN", c.value}, {"ZUVFE_PROBE_MAXIMIZED", "1"}});
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_TRUE(testkit::wait_until(
        [&] {
          auto f = frames(*p);
          return !f.empty() && f.back().w == c.w && f.back().h == c.h;
        },
        10s))
        << "GFX_FULLSCREEN=" << c.value << "\n" << p->child.out();
  }
}

// A hidden window gets no frames unless GFX_OCCLUSION is "0", but its
// application is still stepped at the times it names (20 a second here);
// showing it again brings the frames back.
TEST_F(WindowTest, HiddenWindowStopsDrawing) {
  for (const char* occlusion : {"1", "0"}) {
    auto p = start_probe(x(), "tick", {{"GFX_OCCLUSION", occlusion}});
    ASSERT_TRUE(p) << p.error().text();
    ASSERT_TRUE(p->wait_line("frame 2 "));
    ASSERT_TRUE(x().xdotool({"windowunmap", "--sync", std::to_string(p->window)}));
    // Frames already on their way may still come; then none while hidden.
    std::size_t n = p->count("frame ");
    testkit::wait_until([&] { const auto m = p->count("frame "); const bool still = m == n; n = m; return still; },
                        3s, 600ms);
    const std::size_t hidden_start = p->count("frame ");
    const std::size_t steps_start = p->count("hidden step ");
    std::this_thread::sleep_for(1500ms);
    const std::size_t hidden_frames = p->count("frame ") - hidden_start;
    const std::size_t hidden_steps = p->count("hidden step ") - steps_start;
    if (std::string_view(occlusion) == "0") {
      EXPECT_GE(hidden_frames, 3u) << "frames stopped with GFX_OCCLUSION=0";
    } else {
      EXPECT_EQ(hidden_frames, 0u) << "frames went on while hidden";
      EXPECT_GE(hidden_steps, 5u) << "the application stood still while hidden";
    }
    ASSERT_TRUE(x().xdotool({"windowmap", "--sync", std::to_string(p->window)}));
    const std::size_t shown = p->count("frame ");
    EXPECT_TRUE(testkit::wait_until([&] { return p->count("frame ") > shown; }, 5s));
  }
}

// A resize redraws at once at the new size, and the whole new surface shows
// the renderer's frame.
TEST_F(WindowTest, ResizedWindowShowsTheFrameAtItsNewSize) {
  auto p = start_probe(x(), "scene", {{"GFX_ZOOM", "1"}});
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_TRUE(p->wait_line("frame 1 "));
  ASSERT_TRUE(x().xdotool({"windowsize", "--sync", std::to_string(p->window), "700", "500"}));
  ASSERT_TRUE(testkit::wait_until(
      [&] {
        auto f = frames(*p);
        return !f.empty() && f.back().w == 700 && f.back().h == 500;
      },
      10s))
      << p->child.out();
  const auto want = own_frame(reference_scene(), 700, 500, 4);
  EXPECT_EQ(pixels_off(x(), p->window, want, 700, 500), 0u) << "pixels that differ after the resize";
}

}  // namespace window_driver_test
