// The terminal front end in a real terminal: a tiny application runs through
// the frame loop inside a private tmux server; a key press changes what the
// pane shows, Ctrl+C ends the run and the terminal comes back as it was.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gfx/scene/scene.hpp"
#include "gfx/tui/terminal.hpp"

namespace {

using gfx::scene::Color;
using gfx::scene::Scene;
using gfx::scene::SceneHandle;

// Counts presses of "k"; the frame step returns a new scene only when the
// text changes.
struct CounterApp {
  int count = 0;
  std::string last;
  SceneHandle scene;
  SceneHandle frame(gfx::input::FrameInput& in) {
    for (const auto& e : in.events)
      if (const auto* c = e.get<gfx::input::InputEvent::Char>(); c && c->ch == U'k') ++count;
    const std::string text = fmt::format("count: {}", count);
    if (!scene || text != last) {
      auto s = std::make_shared<Scene>(Color{0, 0, 0.2f, 1});
      s->nodes.push_back(gfx::scene::node::Text{text, 1, 1, Color{1, 0.5f, 0, 1}});
      s->nodes.push_back(gfx::scene::node::Text{"title\x1b]0;x\x07", 1, 2, Color{1, 1, 1, 1}});
      scene = s;
      last = text;
    }
    return scene;
  }
};

// Runs only inside the pane that the test below opens.
TEST(TuiTmux, Probe) {
  if (std::getenv("ZUVFE_TUI_PROBE") == nullptr) GTEST_SKIP() << "runs inside TuiTmux.KeyPressChangesTheScreen";
  auto r = gfx::tui::run(CounterApp{});
  std::printf("%s\n", r ? "run ended" : r.error().text().c_str());
}

std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class Tmux {
public:
  Tmux() : socket_(fmt::format("zuvfe-tui-{}", getpid())) {}
  ~Tmux() { sh(fmt::format("tmux -L {} kill-server 2>/dev/null", socket_)); }
  std::string cmd(const std::string& args) const { return sh(fmt::format("tmux -L {} {}", socket_, args)); }
  // Polls the pane until it holds `text` (up to 10 s).
  std::string wait_for(const std::string& text, bool escapes = false) const {
    std::string pane;
    for (int i = 0; i < 200; ++i) {
      pane = cmd(escapes ? "capture-pane -p -e" : "capture-pane -p -S -100");
      if (pane.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pane;
  }

private:
  std::string socket_;
};

TEST(TuiTmux, KeyPressChangesTheScreen) {
  if (sh("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  Tmux tmux;
  tmux.cmd(fmt::format(
      "-f /dev/null new-session -d -x 40 -y 6 \"env -u TMUX ZUVFE_TUI_PROBE=1 ASAN_OPTIONS=detect_leaks=0 "
      "'{}' --gtest_filter=TuiTmux.Probe; sleep 30\"",
      exe));
  std::string pane = tmux.wait_for("count: 0");
  ASSERT_NE(pane.find("count: 0"), std::string::npos) << pane;
  // Text from the scene with control characters shows them replaced.
  EXPECT_NE(pane.find("title\xef\xbf\xbd]0;x\xef\xbf\xbd"), std::string::npos) << pane;
  // 24-bit colours reach the terminal.
  const std::string coloured = tmux.wait_for("38;2;255;127;0", true);
  EXPECT_NE(coloured.find("38;2;255;127;0"), std::string::npos) << coloured;

  tmux.cmd("send-keys k");
  pane = tmux.wait_for("count: 1");
  EXPECT_NE(pane.find("count: 1"), std::string::npos) << pane;
  tmux.cmd("send-keys k k");
  pane = tmux.wait_for("count: 3");
  EXPECT_NE(pane.find("count: 3"), std::string::npos) << pane;

  tmux.cmd("send-keys C-c");
  pane = tmux.wait_for("run ended");
  EXPECT_NE(pane.find("run ended"), std::string::npos) << pane;
  EXPECT_EQ(pane.find("count:"), std::string::npos) << "the alternate screen was left\n" << pane;
}

}  // namespace
