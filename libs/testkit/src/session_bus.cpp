#include "testkit/session_bus.hpp"

#include "testkit/wait.hpp"

namespace testkit {

base::Result<SessionBus> SessionBus::start(std::chrono::milliseconds timeout) {
  auto exe = tool("dbus-daemon");
  if (!exe) return std::unexpected(exe.error());
  auto daemon = Child::spawn({*exe, "--session", "--nofork", "--nopidfile", "--print-address=1"});
  if (!daemon) return std::unexpected(daemon.error());
  std::string out;
  // The address is the first line; a daemon that ended has said why on its standard error.
  const bool up = wait_until(
      [&] {
        out = daemon->out();
        return out.find('\n') != std::string::npos || !daemon->running();
      },
      timeout);
  const auto end = out.find('\n');
  if (!up || end == std::string::npos || end == 0) {
    const std::string err = daemon->err();
    return base::fail("dbus-daemon did not start: {}", err.empty() ? "no address in time" : err);
  }
  SessionBus bus;
  bus.address_ = out.substr(0, end);
  bus.daemon_.emplace(std::move(*daemon));
  return bus;
}

}  // namespace testkit
