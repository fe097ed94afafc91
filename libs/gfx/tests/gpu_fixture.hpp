#pragma once
// A private Xvfb server, an SDL window on it and the Vulkan renderer drawing
// into that window; the window's pixels are read back through Xlib.
#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gfx/sdl_parts.hpp"
#include "gfx/window/gpu/context.hpp"
#include "testkit/desktop.hpp"

namespace gfx_test {

// An SDL window as the renderer's native window.
class SdlWindow final : public gfx::window::gpu::NativeWindow {
public:
  SdlWindow(int w, int h) {
    window_ = SDL_CreateWindow("zuvfe gpu test", 0, 0, w, h, SDL_WINDOW_SHOWN | SDL_WINDOW_VULKAN);
    if (window_ == nullptr) error_ = SDL_GetError();
  }
  ~SdlWindow() override {
    if (window_) SDL_DestroyWindow(window_);
  }
  std::expected<gfx::window::gpu::NativeHandles, std::string> handles() const override {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window_, &info)) return std::unexpected("Unavailable");
    if (info.subsystem != SDL_SYSWM_X11) return std::unexpected("NotSupported");
    gfx::window::gpu::NativeHandles h;
    h.display_kind = h.window_kind = gfx::window::gpu::HandleKind::Xlib;
    h.display = info.info.x11.display;
    h.window = info.info.x11.window;
    return h;
  }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override {
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(window_, &w, &h);
    return {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  }
  void resize(int w, int h) {
    SDL_SetWindowSize(window_, w, h);
    // Wait until the X server has applied the new size.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      SDL_PumpEvents();
      const auto [cw, ch] = inner_size();
      if (cw == static_cast<std::uint32_t>(w) && ch == static_cast<std::uint32_t>(h)) return;
      SDL_Delay(5);
    }
  }
  // The window's pixels as 0x00RRGGBB words.
  std::vector<std::uint32_t> capture(std::uint32_t w, std::uint32_t h) const {
    auto hd = handles();
    std::vector<std::uint32_t> out;
    if (!hd) return out;
    auto* dpy = static_cast<Display*>(hd->display);
    XSync(dpy, False);
    XImage* img = XGetImage(dpy, static_cast<Window>(hd->window), 0, 0, w, h, AllPlanes, ZPixmap);
    if (img == nullptr) return out;
    out.resize(static_cast<std::size_t>(w) * h);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint32_t>(XGetPixel(img, static_cast<int>(x), static_cast<int>(y))) & 0xFFFFFF;
    XDestroyImage(img);
    return out;
  }
  [[nodiscard]] SDL_Window* sdl() const { return window_; }
  [[nodiscard]] const std::string& error() const { return error_; }

private:
  SDL_Window* window_ = nullptr;
  std::string error_;
};

// Xvfb, SDL video on it and lavapipe as the only Vulkan driver.
class GpuSession {
public:
  GpuSession() {
    auto x = testkit::Xvfb::start(2048, 1280, 24);
    if (!x) {
      error_ = x.error().text();
      return;
    }
    xvfb_.emplace(std::move(*x));
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    if (getenv("VK_ICD_FILENAMES") == nullptr) {
      const char* lvp = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
      if (access(lvp, R_OK) != 0) {
        error_ = "Mesa's lavapipe driver is not installed (mesa-vulkan-drivers)";
        return;
      }
      setenv("VK_ICD_FILENAMES", lvp, 1);
    }
    // Keep the driver mapped after the loader closes it, so that what it
    // allocates once per process is attributed to it (and suppressed below).
    static void* driver = dlopen("/usr/lib/x86_64-linux-gnu/libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    (void)driver;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (!gfx::sdl::start(SDL_INIT_VIDEO)) error_ = std::string("SDL video: ") + SDL_GetError();
  }
  ~GpuSession() {
    if (error_.empty()) gfx::sdl::stop(SDL_INIT_VIDEO);
    unsetenv("DISPLAY");
  }
  [[nodiscard]] const std::string& error() const { return error_; }

private:
  std::optional<testkit::Xvfb> xvfb_;
  std::string error_;
};

}  // namespace gfx_test
