// The window system's clipboard through SDL, on a private X server.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ui/runtime/clipboard/clipboard.hpp"
#include "zuvfe_test/prerequisite.hpp"

// The session bus library keeps one buffer for the life of the process once
// SDL's video subsystem has started.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace ui::runtime::clipboard {
namespace {

// Starts Xvfb on a free display number (Xvfb picks it and reports it once it
// accepts connections); stops it at the end.
class XServer {
public:
  XServer() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
      problem_ = "Xvfb is not installed (package xvfb)";
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
      problem_ = "pipe failed";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "64x64x24", "-nolisten", "tcp",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      problem_ = "Xvfb did not report a display within 60 s";
      return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  [[nodiscard]] const std::string& display() const { return display_; }
  [[nodiscard]] const std::string& problem() const { return problem_; }

private:
  pid_t pid_ = -1;
  std::string display_;
  std::string problem_;
};

TEST(SystemClipboardTest, TextRoundTripsThroughTheWindowSystem) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) ZUVFE_MISSING_PREREQUISITE() << "Xvfb is not installed (package xvfb)";
  XServer x;
  ASSERT_TRUE(x.problem().empty()) << x.problem();
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  use_system();
  EXPECT_FALSE(set("from the runtime \xE2\x9C\x93"));
  auto r = get_text();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "from the runtime \xE2\x9C\x93");
  use_in_process();
}

}  // namespace
}  // namespace ui::runtime::clipboard
