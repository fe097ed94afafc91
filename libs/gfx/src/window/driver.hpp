#pragma once
// The desktop window driver: one SDL window, its event loop, input
// translation, redraw pacing and the renderer that shows each scene. It is
// generic over the application the way the terminal loop is: it drives
// anything with `frame(FrameInput&) -> shared scene`, normally the UI
// runtime, which it holds for the whole run.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "gfx/error.hpp"
#include "gfx/input/input.hpp"
#include "gfx/scene/scene.hpp"
#include "gfx/window/renderer.hpp"
#include "gfx/window/window_options.hpp"

struct SDL_Window;

namespace gfx::window {

// The one desktop window; shared between the driver and its renderer.
class Window {
public:
  Window(SDL_Window* window, bool vulkan) : window_(window), vulkan_(vulkan) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  [[nodiscard]] SDL_Window* sdl() const { return window_; }
  // Created so that a Vulkan surface can be made for it.
  [[nodiscard]] bool vulkan() const { return vulkan_; }
  // Why the window could not be made for Vulkan (then vulkan() is false).
  std::string vulkan_error;
  // Inner size in physical pixels.
  [[nodiscard]] std::pair<std::uint32_t, std::uint32_t> inner_size() const;
  // Physical pixels per logical unit.
  [[nodiscard]] double scale_factor() const;
  // Set by the software presenter: the window shows a CPU surface, which is
  // copied again when the window system lost its contents.
  bool cpu_surface = false;

private:
  SDL_Window* window_;
  bool vulkan_;
};

using RendererResult = std::expected<std::unique_ptr<Renderer>, std::string>;

// Builds a renderer for the window.
struct RendererFactory {
  std::function<RendererResult(const std::shared_ptr<Window>&)> build;
  bool vulkan = false;  // wants the window created for Vulkan
  RendererResult operator()(const std::shared_ptr<Window>& window) const { return build(window); }
};

// The software renderer presenting through the window's surface.
RendererFactory make_cpu_renderer();
// The Vulkan renderer on the window's native handles.
RendererFactory make_gpu_renderer();
// Replaces what make_gpu_renderer builds (for another GPU back end or tests).
void register_gpu_renderer(std::function<RendererResult(const std::shared_ptr<Window>&)> build);

// Which renderer a run uses: the Vulkan one with the software one as
// fallback, or either alone.
enum class RendererChoice : std::uint8_t { Auto, Cpu, Gpu };

// A wake-up handle for the event loop that any thread may hold: the driver
// puts it into FrameInput::handle. Waking after the loop ended does nothing.
class LoopWaker final : public input::LoopWake {
public:
  explicit LoopWaker(int fd) : fd_(fd) {}
  void wake_by_ref() const;
  void wake() const override { wake_by_ref(); }
  // Closes the handle (the loop ended).
  void close();
  [[nodiscard]] int fd() const { return fd_; }

private:
  mutable std::mutex lock_;
  int fd_;
};

// The frame step: the scene to show, or null when the application quits.
using FrameStep = std::function<scene::SceneHandle(input::FrameInput&)>;

// Runs the window with a frame step and the renderer choice until the window
// closes, the step asks to stop, or something fails (gfx::Error::Window).
std::expected<void, Error> run_window_step(WindowOptions options, FrameStep step, RendererChoice choice);

// Loop wake-ups since the process started (returns from waiting), for the
// idle-cost checks.
std::uint64_t loop_wakeups();

// The window mode's services: the font module's text measuring and painting,
// and the window system's clipboard when the runtime offers it.
template <class Runtime>
void use_window_services(Runtime& runtime) {
  if constexpr (requires { runtime.use_window_services(); }) runtime.use_window_services();
}
void install_window_text_services();

// Runs the window over a runtime the caller holds for the whole run.
template <class Runtime>
std::expected<void, Error> run_window_with(WindowOptions options, Runtime& runtime, RendererChoice choice) {
  install_window_text_services();
  use_window_services(runtime);
  return run_window_step(std::move(options),
                         [&runtime](input::FrameInput& in) -> scene::SceneHandle { return runtime.frame(in); },
                         choice);
}

// The entries take the runtime by value and hold it for the run; a runtime
// that cannot move is built in place by the caller's expression.
template <class Runtime>
std::expected<void, Error> run_window(WindowOptions options, Runtime runtime, RendererChoice choice) {
  return run_window_with(std::move(options), runtime, choice);
}
template <class Runtime>
std::expected<void, Error> run_window_cpu(WindowOptions options, Runtime runtime) {
  return run_window_with(std::move(options), runtime, RendererChoice::Cpu);
}
template <class Runtime>
std::expected<void, Error> run_window_gpu(WindowOptions options, Runtime runtime) {
  return run_window_with(std::move(options), runtime, RendererChoice::Gpu);
}
template <class Runtime>
std::expected<void, Error> run_window_auto(WindowOptions options, Runtime runtime) {
  return run_window_with(std::move(options), runtime, RendererChoice::Auto);
}

}  // namespace gfx::window
