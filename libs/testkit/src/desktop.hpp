#pragma once
// A private X server for a test (Xvfb on a display number the server picks
// itself, so parallel tests never collide) and the desktop tools that act on
// it: xdotool for input and window queries, ImageMagick's import for
// screenshots, xclip as the clipboard peer. A missing tool is an error that
// names it, never a silent skip.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "testkit/process.hpp"

namespace testkit {

class Xvfb {
public:
  // Starts `Xvfb -screen 0 <w>x<h>x<depth>` and waits until it accepts
  // connections.
  static base::Result<Xvfb> start(int width = 1280, int height = 800, int depth = 24);

  Xvfb(Xvfb&&) noexcept = default;
  Xvfb& operator=(Xvfb&&) noexcept = default;
  ~Xvfb() = default;  // the child guard stops the server

  // ":<n>"
  [[nodiscard]] const std::string& display() const { return display_; }
  // DISPLAY and SDL's x11 video driver, for a child's SpawnOptions::env.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> env() const;
  // Sets DISPLAY and SDL_VIDEODRIVER in this process.
  void export_env() const;

  // Runs a tool on this display; fails on a non-zero exit status.
  base::Result<std::string> tool(std::vector<std::string> argv, std::chrono::milliseconds timeout = 20s) const;
  // xdotool with the given arguments.
  base::Result<std::string> xdotool(std::vector<std::string> args) const;

  // The first visible window of the process, waiting up to `timeout`.
  base::Result<std::uint64_t> window_of(pid_t pid, std::chrono::milliseconds timeout = 20s) const;
  // A window's position and size on the screen.
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  base::Result<Geometry> geometry(std::uint64_t window) const;

  // Pointer and keyboard through xdotool.
  base::Result<void> move_pointer(int x, int y) const;  // screen pixels
  base::Result<void> click(int button) const;           // 1 left, 3 right, 4/5 wheel up/down, 6/7 left/right
  // "ctrl+c", "Return", …; several keysyms apart by spaces ("Right Left") go in one run of the tool, so they
  // come one right after the other however slowly a loaded machine starts a program.
  base::Result<void> key(std::string_view keysym) const;
  base::Result<void> type(std::string_view text) const;

  // The screen (or one window) as 8-bit RGB, rows top to bottom.
  struct Image {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    [[nodiscard]] std::uint32_t pixel(int x, int y) const;  // 0x00RRGGBB
  };
  base::Result<Image> screenshot(std::optional<std::uint64_t> window = std::nullopt) const;
  // The same, written as a PNG file.
  base::Result<void> screenshot_png(const std::string& path, std::optional<std::uint64_t> window = std::nullopt) const;

  // The CLIPBOARD selection's text through xclip.
  base::Result<std::string> clipboard_text() const;
  // Makes xclip own the CLIPBOARD selection with `text` until the returned
  // guard goes or another client takes the selection.
  base::Result<Child> own_clipboard(std::string_view text) const;

private:
  Xvfb() = default;
  std::optional<Child> server_;
  std::string display_;
};

// A Wayland compositor of its own (weston) with its socket in a runtime
// folder of its own, on an X server: its X11 backend draws into a window
// there and hands that server's input (xdotool) to the compositor's clients.
// (Its headless backend offers no seat, and the SDL of Debian 12 crashes
// while it starts on a compositor without one.) The kiosk shell shows each
// client's window full size and gives it the keyboard.
class Weston {
public:
  static base::Result<Weston> start_on(const Xvfb& x, int width = 1280, int height = 800);

  Weston(Weston&&) noexcept = default;
  Weston& operator=(Weston&&) noexcept = default;
  ~Weston() = default;  // the child guard stops the compositor before its folder goes

  // XDG_RUNTIME_DIR, WAYLAND_DISPLAY and SDL's wayland video driver, for a child's SpawnOptions::env.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> env() const;
  // What a client of this compositor must not see (SpawnOptions::unset_env): an X display to fall back to.
  [[nodiscard]] static std::vector<std::string> unset_env() { return {"DISPLAY"}; }

private:
  Weston() = default;
  std::optional<TempDir> runtime_;
  std::optional<Child> server_;
  std::string socket_;
};

// Reads a binary PPM (P6, maxval 255).
base::Result<Xvfb::Image> parse_ppm(std::string_view bytes);

}  // namespace testkit
