#pragma once
// What the end-to-end walks share: where the build keeps the client and the
// artefacts, the client's window run in the test process on a private X
// server, whose frames a walk reads, or the client in a terminal under tmux,
// and the steps a person takes there (keys, clicks on elements, the wheel).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/runtime.hpp"
#include "base/error.hpp"
#include "gfx/geometry.hpp"
#include "gfx/path.hpp"
#include "testkit/desktop.hpp"
#include "testkit/env.hpp"
#include "testkit/process.hpp"
#include "testkit/tmux.hpp"

namespace walk {

using namespace std::chrono_literals;

// How long a walk waits for what the screen, the client or a file should come to show. A wait returns as
// soon as it holds, so a generous bound costs a fast machine nothing and holds on a small or busy one.
inline constexpr std::chrono::milliseconds patience = 60s;
// Where a client in a walk looks for a speech model: nothing answers there, so the word sync that starts
// with every track fails at once instead of fetching a model over the network (a walk that wants one
// serves it itself).
inline constexpr const char* no_model_hub = "http://127.0.0.1:9";

// The build folder the tests run from, and the client binary in it.
std::string build_dir();
std::string client_binary();
// <build>/artefacts/<sub>, made when missing: screenshots and screens kept
// for a person to look at.
std::filesystem::path artefacts(const std::filesystem::path& sub);
// A whole file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);
// True once the account store under `home` holds a non-empty token.
bool has_token(const std::filesystem::path& home);
// Waits until a client that signs in through its form, with HOME at `home`,
// has left the form for the first page. The token is stored before the
// window hears of it, so a key sent on the token alone can still reach the
// form; the client asks the stand-in server at `base_url` for the movie list
// only once the form has gone. `user` and `password` are the server's
// administrator, who may read its request log.
base::Result<void> wait_signed_in(const std::filesystem::path& home, const std::string& base_url,
                                  std::string_view user, std::string_view password,
                                  std::chrono::milliseconds timeout = patience);

// Distinct colours of a rectangle of the picture (clipped to it), every
// `step` pixels: a blank window has one or two.
std::size_t colours(const testkit::Xvfb::Image& image, int x0, int y0, int x1, int y1, int step = 2);

// What the window drew in its latest frame.
struct Frame {
  std::vector<std::string> texts;            // text runs of the scene, in paint order
  std::set<std::string> ever;                // every run drawn so far: toasts come and go
  std::map<std::uint64_t, gfx::Rect> boxes;  // rectangles of the interactive elements by id, in layout units,
  std::set<std::uint64_t> cut;               // as far as they show; these ids are cut by a scrolling edge
  std::vector<gfx::Rect> images;             // pictures drawn, in layout units
  struct Icon {
    gfx::Rect box;  // the clip it was drawn in (an icon's own box), in layout units
    gfx::Path path;
  };
  std::vector<Icon> icons;                   // paths drawn: icons, spinners
  std::array<float, 2> size{};               // the window in layout units
  bool signed_in = false;                    // the sign-in form has gone: keys reach the shell

  [[nodiscard]] bool has(std::string_view text) const;
  [[nodiscard]] bool has_prefix(std::string_view text) const;
  // Some run holds `text`, as a terminal walk finds it anywhere on the screen.
  [[nodiscard]] bool contains(std::string_view text) const;
  // Whether an icon of this SVG path data is drawn over some of `within`.
  [[nodiscard]] bool draws_icon(std::string_view path_data, const gfx::Rect& within) const;
  // The position of the first run that reads `text`; none when it is not drawn.
  [[nodiscard]] std::optional<std::size_t> index_of(std::string_view text) const;
  // The runs, one a line, for failure messages.
  [[nodiscard]] std::string dump() const;
};

// This process's standard error sent to a file while the guard lives, as a
// client's own would be: what the window's client writes there (its log, its
// one-line notices) can be read at any time.
class StandardError {
public:
  static base::Result<StandardError> to(const std::filesystem::path& file);
  StandardError(StandardError&& other) noexcept : path_(std::move(other.path_)), saved_(std::exchange(other.saved_, -1)) {}
  StandardError& operator=(StandardError&&) = delete;
  ~StandardError();
  // Everything written so far.
  [[nodiscard]] std::string text() const;

private:
  StandardError(std::filesystem::path path, int saved) : path_(std::move(path)), saved_(saved) {}
  std::filesystem::path path_;
  int saved_ = -1;  // the standard error put back when the guard ends
};

// The client's window run by a thread of this process with the software
// renderer on a private X server, so that every frame the runtime presents
// can be read: its text runs, its element boxes and its pictures. Keys and
// clicks come from xdotool as a person's would. A process opens one window
// in its life: each walk that uses one is a test suite of its own, and one
// that begins with again_in_fresh_process() can also run again in the same
// process.
class WindowInProcess {
public:
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // Called on the window's thread after each frame it presents, for what a walk reads of the App itself.
  using FrameHook = std::function<void(const app::AppRuntime&)>;

  // The window of a new client with HOME at `home` and `env` set for this
  // process while it runs; fails unless the window shows within the walk's patience.
  static base::Result<std::unique_ptr<WindowInProcess>> start(const std::string& home, const Env& env = {},
                                                              FrameHook on_frame = {}, int width = 1280,
                                                              int height = 800);
  ~WindowInProcess();

  [[nodiscard]] Frame frame() const;
  // Waits until the latest frame satisfies `pred`.
  bool wait_for(const std::function<bool(const Frame&)>& pred, std::chrono::milliseconds timeout = patience) const;
  // Waits until the latest frame draws `text`; on failure the error shows the frame.
  base::Result<void> wait_text(std::string_view text, std::chrono::milliseconds timeout = patience) const;
  // Likewise until some run holds `text`.
  base::Result<void> wait_contains(std::string_view text, std::chrono::milliseconds timeout = patience) const;
  base::Result<void> key(std::string_view keysym) const;
  base::Result<void> type(std::string_view text) const;
  // A left click in the middle of the element with this id as the latest frame laid it out,
  // after turning the wheel until it shows whole when it lies beyond a scrolling edge.
  base::Result<void> click(std::uint64_t id) const;
  // Clicks the element until the frame satisfies `done`, as a person clicks again when the page moved under
  // the pointer; fails with the frame after `tries` clicks.
  base::Result<void> click_until(std::uint64_t id, const std::function<bool(const Frame&)>& done, int tries = 3) const;
  // Turns the wheel over the middle of the window: down for positive notches, up for negative.
  base::Result<void> wheel(int notches) const;
  // Turns the wheel down a notch at a time, as a person scrolls until they see it, until some run holds
  // `text`; a page still filling in below is waited for. Fails with the frame after `notches` turns.
  base::Result<void> wheel_to(std::string_view text, int notches = 12) const;
  // Fills the sign-in form from the keyboard and waits until the window itself is signed in.
  base::Result<void> sign_in(std::string_view server, std::string_view user, std::string_view password) const;
  // Moves the window to the screen's top left corner and gives it this size in
  // screen pixels, as a person dragging it and its corner does.
  base::Result<void> place(int width, int height) const;
  // Unmaps the window as a minimise does, and maps it again.
  base::Result<void> hide() const;
  base::Result<void> show() const;
  base::Result<void> keep(const std::filesystem::path& file) const;
  // The window's picture as the X server shows it.
  [[nodiscard]] base::Result<testkit::Xvfb::Image> screenshot() const;
  // Waits until the window's loop has ended, as it does when the client quits.
  [[nodiscard]] bool wait_closed(std::chrono::milliseconds timeout = patience) const;
  // Why the window's loop ended early; empty while it runs as it should.
  [[nodiscard]] std::string error() const;

private:
  WindowInProcess() = default;
  void run();

  std::optional<testkit::Xvfb> x_;
  std::string home_;
  std::vector<testkit::ScopedEnv> env_;
  std::thread thread_;
  std::uint64_t window_ = 0;
  std::atomic<bool> quit_{false};
  std::atomic<bool> ended_{false};
  FrameHook on_frame_;
  mutable std::mutex mutex_;
  Frame frame_;
  std::string error_;
  std::shared_ptr<const gfx::input::LoopWake> wake_;  // the loop's, to end it before its next deadline
};

// Once this process has opened its window, a window walk that runs again
// (--gtest_repeat) runs in a fresh process of the test binary given this test
// alone, whose outcome becomes this test's: true then, and the walk returns.
bool again_in_fresh_process();

// What is wrong with the drawing of a terminal screen, one line per fault:
// a character other than a line between two corners of an outline (a text
// drawn on it, a fill that cut it), a side that ends in a letter, a corner
// without its partner; and stray characters: a line that joins no outline,
// a replacement or control character.
std::vector<std::string> drawing_faults(std::string_view screen);

// What system libraries keep for the life of the process, by name: the leak
// check of a client passes over these and over nothing of the client's own.
inline constexpr std::string_view system_leaks = "leak:libSDL2\nleak:libdbus\nleak:libfontconfig\n";

// The client's terminal front end in a tmux pane with HOME at `home`; its
// standard error goes to <home>/client.log (or stays on the pane) and, when
// it ends, the pane shows "exit status N".
struct TerminalOptions {
  int columns = 160;
  int rows = 50;
  bool leak_check = true;  // leaks end the client with a failing status
  bool stderr_on_screen = false;  // the standard error is the pane's, as in a person's terminal
  std::vector<std::pair<std::string, std::string>> env = {};  // set for the client on top of the rest
};

struct ClientTerminal {
  using Options = TerminalOptions;
  static base::Result<ClientTerminal> start(const std::string& home, const Options& options);
  static base::Result<ClientTerminal> start(const std::string& home) { return start(home, Options{}); }
  // Started, then signed in from the keyboard as a new user does; returns once
  // the home page shows (a failed expectation with the screen when it does not).
  static base::Result<ClientTerminal> start_signed_in(const std::string& home, std::string_view server,
                                                      std::string_view user, std::string_view password,
                                                      const Options& options = {});

  // Fills the sign-in form from the keyboard as a new user does.
  base::Result<void> sign_in(std::string_view server, std::string_view user, std::string_view password) const;
  // The screen once it shows `text`; after the walk's patience without it, a
  // failed expectation that shows the screen.
  std::string wait_for(std::string_view text) const;
  // Likewise once `text` has left the screen.
  void wait_gone(std::string_view text) const;
  // The screen once two looks a moment apart agree: the frame on it has been
  // written whole, however slowly the client writes it. A screen that never
  // holds still (a clock, sung words) is taken as the walk's patience ends.
  std::string settled() const;
  // The cell grid kept as a text file.
  base::Result<void> keep(const std::filesystem::path& file) const;
  // Bytes as the terminal sends them (escape sequences of keys and the mouse).
  base::Result<void> bytes(std::string_view raw) const;
  // Ctrl and a digit, as a terminal that reports modified keys sends it.
  base::Result<void> ctrl_digit(char d) const;
  // A left click on the cell `columns` to the right of the first character of
  // `text` where it stands on `screen`.
  base::Result<void> click_on(const std::string& screen, std::string_view text, std::size_t columns = 0) const;
  // The same on the last place `text` stands (the bottom bar's controls).
  base::Result<void> click_on_last(const std::string& screen, std::string_view text) const;
  // Alt and a key, as a terminal sends it: Escape, then the key.
  base::Result<void> alt(char key) const;
  // Ctrl+C, then the client's end: status 0 (so no leak either, with the
  // leak check), or a failed expectation with the screen and the client's log.
  void quit() const;

  testkit::Tmux tmux;
  std::string log = {};  // the client's standard error; empty when it is the pane's

private:
  // A click on the cell of the byte `at` of `screen`, `columns` to its right.
  base::Result<void> click_at(const std::string& screen, std::size_t at, std::size_t columns) const;
};

}  // namespace walk
