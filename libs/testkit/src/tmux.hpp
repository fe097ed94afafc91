#pragma once
// A program in a private tmux server (own socket), for terminal front-end
// tests: keys in with send-keys, the screen out with capture-pane.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace testkit {

using namespace std::chrono_literals;

class Tmux {
public:
  // Starts `argv` in a detached session of columns × rows. `env` is set for
  // the program.
  static base::Result<Tmux> start(std::vector<std::string> argv, int columns = 80, int rows = 24,
                                  std::vector<std::pair<std::string, std::string>> env = {});

  Tmux(Tmux&& other) noexcept : socket_(std::exchange(other.socket_, {})) {}
  Tmux& operator=(Tmux&& other) noexcept;
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;
  ~Tmux();  // kills the server

  [[nodiscard]] const std::string& socket() const { return socket_; }
  // tmux with this server's socket and the given arguments.
  base::Result<std::string> command(std::vector<std::string> args) const;
  // send-keys with each argument as one key name or literal string.
  base::Result<void> send_keys(std::vector<std::string> keys) const;
  // The pane's text; with `escapes` the colour and style sequences as well.
  base::Result<std::string> capture(bool escapes = false) const;
  // Polls the pane until it contains `text`; the last capture either way.
  std::pair<bool, std::string> wait_for(std::string_view text, std::chrono::milliseconds timeout = 10s,
                                        bool escapes = false) const;

private:
  Tmux() = default;
  std::string socket_;
};

}  // namespace testkit
