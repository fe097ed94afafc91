#pragma once
// A private Xvfb server, an SDL window on it and the Vulkan renderer drawing
// into that window; the window's pixels are read back through Xlib.
#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gfx/window/gpu/context.hpp"

extern char** environ;

namespace gfx_test {

// Xvfb on a display number it picks itself; stopped when dropped.
class Xvfb {
public:
  Xvfb() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
      error_ = "Xvfb is not installed (/usr/bin/Xvfb; Debian package xvfb)";
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) {
      error_ = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "2048x1280x24", "-nolisten",
                                     "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      error_ = "could not start Xvfb";
      pid_ = -1;
      return;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      const ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) {
      error_ = "Xvfb did not report a display";
      return;
    }
    display_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] const std::string& error() const { return error_; }

private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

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
    if (!xvfb_.error().empty()) {
      error_ = xvfb_.error();
      return;
    }
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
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
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) error_ = std::string("SDL video: ") + SDL_GetError();
  }
  ~GpuSession() {
    if (error_.empty()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("DISPLAY");
  }
  [[nodiscard]] const std::string& error() const { return error_; }

private:
  Xvfb xvfb_;
  std::string error_;
};

}  // namespace gfx_test
