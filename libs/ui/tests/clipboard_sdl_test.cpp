// The window system's clipboard through SDL, on a private X server.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "ui/runtime/clipboard/clipboard.hpp"

// The session bus library keeps one buffer for the life of the process once
// SDL's video subsystem has started.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace ui::runtime::clipboard {
namespace {

// Starts Xvfb on a free display number; stops it at the end.
class XServer {
public:
  XServer() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    for (int n = 90 + static_cast<int>(::getpid() % 200); n < 400; ++n) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      const std::string display = ":" + std::to_string(n);
      pid_ = ::fork();
      if (pid_ == 0) {
        ::execl("/usr/bin/Xvfb", "Xvfb", display.c_str(), "-screen", "0", "64x64x24", "-nolisten", "tcp",
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
      for (int i = 0; i < 100; ++i) {
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n))) {
          display_ = display;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return;
    }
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

private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST(SystemClipboardTest, TextRoundTripsThroughTheWindowSystem) {
  XServer x;
  if (x.display().empty()) GTEST_SKIP() << "no X server to test against";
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
