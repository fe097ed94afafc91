#pragma once
// What the end-to-end walks share: where the build keeps the client and the
// artefacts, the client started in a window on a private X server or in a
// terminal under tmux, and the steps a person takes there (keys, clicks,
// waiting for the picture to settle).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "testkit/desktop.hpp"
#include "testkit/process.hpp"
#include "testkit/tmux.hpp"

namespace walk {

using namespace std::chrono_literals;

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
                                  std::chrono::milliseconds timeout = 20s);

// Distinct colours of a rectangle of the picture (clipped to it), every
// `step` pixels: a blank window has one or two.
std::size_t colours(const testkit::Xvfb::Image& image, int x0, int y0, int x1, int y1, int step = 2);
std::size_t colours(const testkit::Xvfb::Image& image, int step = 3);

// How settle decides the picture stays put.
struct Settle {
  std::chrono::milliseconds every = 300ms;  // between screenshots
  int agreeing = 2;                          // equal screenshots in a row
  const std::vector<std::uint8_t>* unlike = nullptr;  // and not this picture
};

// The client with the software renderer in a window of its own X server.
struct ClientWindow {
  using Env = std::vector<std::pair<std::string, std::string>>;

  // Starts the X server and the client with HOME at `home` and `env` on top;
  // fails unless the window shows within 30 s.
  static base::Result<ClientWindow> start(const std::string& home, const Env& env = {}, int width = 1280,
                                          int height = 800);

  // A left click at window coordinates; the pointer then rests at the bottom
  // left corner, where it hovers nothing.
  base::Result<void> click(int x, int y) const;
  // Fills the sign-in form from the keyboard as a new user does: the server
  // field (before the focused user-name field), the name and the password.
  base::Result<void> sign_in(std::string_view server, std::string_view user, std::string_view password) const;
  // The window's picture once it shows more than a blank fill.
  std::optional<testkit::Xvfb::Image> wait_drawn(std::chrono::milliseconds timeout = 20s) const;
  // The window's picture once it has settled as `how` says.
  std::optional<testkit::Xvfb::Image> settle(std::chrono::milliseconds timeout = 20s, const Settle& how = {}) const;
  // A screenshot of the window kept as a PNG file.
  base::Result<void> keep(const std::filesystem::path& file) const;

  testkit::Xvfb x;
  testkit::Child client;  // after x: it ends before its display does
  std::uint64_t window = 0;
};

// The client's terminal front end in a tmux pane with HOME at `home`; its
// standard error goes to <home>/client.log and, when it ends, the pane shows
// "exit status N".
struct ClientTerminal {
  static base::Result<ClientTerminal> start(const std::string& home, int columns = 160, int rows = 50);
  // Started, then signed in from the keyboard as a new user does; returns once
  // the home page shows (a failed expectation with the screen when it does not).
  static base::Result<ClientTerminal> start_signed_in(const std::string& home, std::string_view server,
                                                      std::string_view user, std::string_view password);

  // Fills the sign-in form from the keyboard as a new user does.
  base::Result<void> sign_in(std::string_view server, std::string_view user, std::string_view password) const;
  // The screen once it shows `text`; after 20 s without it, a failed
  // expectation that shows the screen.
  std::string wait_for(std::string_view text) const;
  // Likewise once `text` has left the screen.
  void wait_gone(std::string_view text) const;
  // The cell grid kept as a text file.
  base::Result<void> keep(const std::filesystem::path& file) const;
  // Bytes as the terminal sends them (escape sequences of keys and the mouse).
  base::Result<void> bytes(std::string_view raw) const;
  // Ctrl and a digit, as a terminal that reports modified keys sends it.
  base::Result<void> ctrl_digit(char d) const;
  // A left click on the cell `columns` to the right of the first character of
  // `text` where it stands on `screen`.
  base::Result<void> click_on(const std::string& screen, std::string_view text, std::size_t columns = 0) const;

  testkit::Tmux tmux;
};

}  // namespace walk
