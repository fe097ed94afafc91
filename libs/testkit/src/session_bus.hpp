#pragma once
// A private D-Bus session bus for a test, as dbus-run-session gives one: a
// daemon of the test's own that prints its address and ends with the guard,
// so media controls and their peers (playerctl, dbus-send) never meet the
// desktop's bus or another test's.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "testkit/process.hpp"

namespace testkit {

class SessionBus {
public:
  // Starts `dbus-daemon --session` and waits until it has said its address.
  static base::Result<SessionBus> start(std::chrono::milliseconds timeout = 10s);

  SessionBus(SessionBus&&) noexcept = default;
  SessionBus& operator=(SessionBus&&) noexcept = default;
  ~SessionBus() = default;  // the child guard stops the daemon

  // "unix:path=…" or what the daemon chose.
  [[nodiscard]] const std::string& address() const { return address_; }
  // DBUS_SESSION_BUS_ADDRESS, for a child's SpawnOptions::env.
  [[nodiscard]] std::pair<std::string, std::string> env() const { return {"DBUS_SESSION_BUS_ADDRESS", address_}; }

private:
  SessionBus() = default;
  std::optional<Child> daemon_;
  std::string address_;
};

}  // namespace testkit
