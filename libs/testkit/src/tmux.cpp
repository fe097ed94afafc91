/*
 * Drives a tmux server of its own through the tmux program. start, send_keys, capture and the
 * destructor all go through command, which runs one tmux client to its end and turns a non-zero
 * status into an error. socket_ is the object's only state: it names the server, and when it is
 * empty the destructor has nothing to kill.
 */
#include "testkit/tmux.hpp"

#include <unistd.h>

#include <atomic>

#include "testkit/process.hpp"
#include "testkit/wait.hpp"

namespace testkit {

base::Result<Tmux> Tmux::start(std::vector<std::string> argv, int columns, int rows,
                               std::vector<std::pair<std::string, std::string>> env) {
  auto exe = tool("tmux");
  if (!exe) return std::unexpected(exe.error());
  static std::atomic<int> serial{0};
  Tmux t;
  // The process id separates test processes, and the serial separates the servers started within
  // one.
  t.socket_ = fmt::format("zuvfe-test-{}-{}", ::getpid(), serial++);
  std::vector<std::string> args{"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y",
                                std::to_string(rows)};
  for (const auto& [k, v] : env) {
    args.push_back("-e");
    args.push_back(k + "=" + v);
  }
  // The program runs directly as the pane's command (no shell): tmux execs a
  // command given as several arguments.
  for (auto& a : argv) args.push_back(std::move(a));
  // t already holds the socket name, so after a failure its destructor still sends kill-server.
  if (auto r = t.command(std::move(args)); !r) return std::unexpected(r.error());
  return t;
}

Tmux& Tmux::operator=(Tmux&& other) noexcept {
  if (this != &other) {
    this->~Tmux();
    socket_ = std::exchange(other.socket_, {});
  }
  return *this;
}

Tmux::~Tmux() {
  if (!socket_.empty()) (void)command({"kill-server"});
}

base::Result<std::string> Tmux::command(std::vector<std::string> args) const {
  auto exe = tool("tmux");
  if (!exe) return std::unexpected(exe.error());
  args.insert(args.begin(), {*exe, "-L", socket_});
  SpawnOptions o;
  // tmux sets TMUX in its own panes; without it, a test started inside a tmux session behaves as
  // one started outside.
  o.unset_env = {"TMUX"};
  auto r = run(std::move(args), 20s, o);
  if (!r) return std::unexpected(r.error());
  if (r->status != 0) return base::fail("tmux failed with status {}: {}", r->status, r->err);
  return r->out;
}

base::Result<void> Tmux::send_keys(std::vector<std::string> keys) const {
  keys.insert(keys.begin(), "send-keys");
  auto r = command(std::move(keys));
  if (!r) return std::unexpected(r.error());
  return {};
}

base::Result<std::string> Tmux::capture(bool escapes) const {
  if (escapes) return command({"capture-pane", "-p", "-e"});
  return command({"capture-pane", "-p"});
}

std::pair<bool, std::string> Tmux::wait_for(std::string_view text, std::chrono::milliseconds timeout,
                                            bool escapes) const {
  std::string pane;
  const bool ok = wait_until(
      [&] {
        auto r = capture(escapes);
        // A failed capture keeps the previous text, so the caller gets the last screen that could
        // be read.
        if (r) pane = *r;
        return pane.find(text) != std::string::npos;
      },
      timeout, 50ms);
  return {ok, pane};
}

}  // namespace testkit
