// Presenting a one-button hover in a 1920 x 1080 window through the software
// renderer: the whole window repainted and sent to the X server, against the
// damaged region only. A page of 96 buttons with labels; the hover changes
// one button's fill and outline. The two are interleaved so both see the
// same machine load. Starts its own Xvfb.
//
// Usage: gfx_window_bench [repetitions]   (prints median and mean times in ms)
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include <fmt/format.h>

#include "gfx/font/services.hpp"
#include "gfx/sdl_parts.hpp"
#include "gfx/window/driver.hpp"
#include "testkit/desktop.hpp"

namespace {

using namespace gfx::scene;

constexpr std::uint32_t W = 1920, H = 1080, U = 4;  // cells of 8 x 16 pixels: 240 x 67.5 cells

SceneHandle page(int hovered) {
  auto s = std::make_shared<Scene>(Color{0.08f, 0.09f, 0.11f, 1});
  s->fill_rect(Rect{0, 0, 240, 3}, Color{0.14f, 0.15f, 0.19f, 1});
  s->nodes.push_back(node::Text{"Library   Movies   Shows   Music", 2, 1, Color{0.9f, 0.9f, 0.9f, 1}});
  int i = 0;
  for (int row = 0; row < 12; ++row)
    for (int col = 0; col < 8; ++col, ++i) {
      const Rect r{4.0f + col * 29.0f, 6.0f + row * 5.0f, 26, 3};
      const bool hot = i == hovered;
      s->fill_rounded_rect(r, hot ? Color{0.3f, 0.45f, 0.8f, 1} : Color{0.18f, 0.2f, 0.26f, 1}, 0.4f);
      s->stroke_rounded_rect(r, hot ? Color{1, 1, 1, 0.9f} : Color{1, 1, 1, 0.2f}, 0.4f);
      s->nodes.push_back(node::Text{fmt::format("Button number {}", i), r.x + 2, r.y + 1, Color{1, 1, 1, 1}});
    }
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  auto x = testkit::Xvfb::start(W, H);
  if (!x) {
    std::fprintf(stderr, "gfx_window_bench: %s\n", x.error().c_str());
    return 1;
  }
  x->export_env();
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!gfx::sdl::start(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "gfx_window_bench: %s\n", SDL_GetError());
    return 1;
  }
  gfx::font::install_text_services();
  SDL_Window* sw = SDL_CreateWindow("bench", 0, 0, W, H, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
  auto window = std::make_shared<gfx::window::Window>(sw, false);
  auto renderer = gfx::window::make_cpu_renderer()(window);
  if (!renderer) {
    std::fprintf(stderr, "gfx_window_bench: %s\n", renderer.error().c_str());
    return 1;
  }
  auto& r = **renderer;
  const SceneHandle idle = page(-1), hover = page(37);
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  std::vector<double> full, damage;
  SDL_Event e;
  (void)r.render_frame(idle, W, H, U);
  for (int i = 0; i < reps; ++i) {
    while (SDL_PollEvent(&e) == 1) {
    }
    const SceneHandle to = i % 2 == 0 ? hover : idle;
    // Whole window: nothing kept from the previous frame.
    r.release_surface(W, H);
    auto a = std::chrono::steady_clock::now();
    auto ok = r.render_frame(to, W, H, U);
    auto b = std::chrono::steady_clock::now();
    if (!ok || !*ok) return 1;
    full.push_back(ms(a, b));
    // Damage only: back to the other scene, then the same change again.
    (void)r.render_frame(i % 2 == 0 ? idle : hover, W, H, U);
    a = std::chrono::steady_clock::now();
    ok = r.render_frame(to, W, H, U);
    b = std::chrono::steady_clock::now();
    if (!ok || !*ok) return 1;
    damage.push_back(ms(a, b));
  }
  r.shutdown();
  std::printf("gfx-window: one-button hover at %ux%u, %d repetitions (render + present, ms)\n", W, H, reps);
  std::printf("  %-26s %10s %10s\n", "", "median", "mean");
  std::printf("  %-26s %10.3f %10.3f\n", "full-window present", median(full), mean(full));
  std::printf("  %-26s %10.3f %10.3f\n", "damage-only present", median(damage), mean(damage));
  std::printf("  damage-only / full: %.3f\n", median(damage) / median(full));
  renderer->reset();
  window.reset();
  gfx::sdl::stop(SDL_INIT_VIDEO);
  return 0;
}
