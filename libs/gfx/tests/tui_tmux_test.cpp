// The terminal front end in a real terminal: a tiny application (the probe
// program in probe/) runs through the frame loop inside a private tmux server;
// a key press changes what the pane shows, Ctrl+C ends the run and the
// terminal comes back as it was.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "base/utf8.hpp"
#include "gfx/font/font.hpp"
#include "zuvfe_test/prerequisite.hpp"
#include "zuvfe_test/program.hpp"

namespace tui_tmux_test {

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
  // A server of its own per test: one that is still going away when the
  // next test starts would take the new session down with it.
  Tmux() : socket_(fmt::format("zuvfe-tui-{}-{}", getpid(), next_id++)) {}
  ~Tmux() { sh(fmt::format("tmux -L {} kill-server 2>/dev/null", socket_)); }
  std::string cmd(const std::string& args) const { return sh(fmt::format("tmux -L {} {}", socket_, args)); }
  // Polls the pane until it holds `text` (up to 30 s).
  std::string wait_for(const std::string& text, bool escapes = false) const {
    std::string pane;
    for (int i = 0; i < 600; ++i) {
      pane = cmd(escapes ? "capture-pane -p -e" : "capture-pane -p -S -100");
      if (pane.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pane;
  }

private:
  static inline int next_id = 0;
  std::string socket_;
};

std::string probe_program() { return zuvfe_test::program("gfx_tui_probe"); }

TEST(TuiTmux, KeyPressChangesTheScreen) {
  if (sh("command -v tmux").empty()) ZUVFE_MISSING_PREREQUISITE() << "tmux is not installed";
  const std::string probe = probe_program();
  ASSERT_FALSE(probe.empty()) << "the build tree is unknown (ZUVFE_BUILD_DIR)";
  ASSERT_EQ(access(probe.c_str(), X_OK), 0) << "no probe program at " << probe;
  Tmux tmux;
  tmux.cmd(fmt::format(
      "-f /dev/null new-session -d -x 40 -y 6 \"env -u TMUX ASAN_OPTIONS=detect_leaks=0 '{}'; sleep 30\"", probe));
  std::string pane = tmux.wait_for("count: 0");
  ASSERT_NE(pane.find("count: 0"), std::string::npos) << pane;
  // Text from the scene with control characters shows them replaced.
  EXPECT_NE(pane.find("title\xef\xbf\xbd]0;x\xef\xbf\xbd"), std::string::npos) << pane;
  // Characters without width of their own keep their columns: the bar after
  // them is where the grid has it.
  auto bar_column = [&pane](std::string_view line_mark) {
    const std::size_t at = pane.find(line_mark);
    if (at == std::string::npos) return -1;
    const std::size_t line_start = pane.rfind('\n', at) == std::string::npos ? 0 : pane.rfind('\n', at) + 1;
    const std::string before = pane.substr(line_start, pane.find('|', at) - line_start);
    int columns = 0;
    for (std::size_t i = 0; i < before.size();) {
      const char32_t c = base::utf8::next(before, i);
      if (c < 0x300 || c > 0x36F) columns += static_cast<int>(gfx::font::cell_width(c));
    }
    return columns;
  };
  EXPECT_EQ(bar_column("Am"), 5) << pane;
  EXPECT_EQ(bar_column("\u304b"), 6) << pane;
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

TEST(TuiTmux, ATerminationSignalRestoresTheTerminalBeforeItEndsTheRun) {
  if (sh("command -v tmux").empty()) ZUVFE_MISSING_PREREQUISITE() << "tmux is not installed";
  const std::string probe = probe_program();
  ASSERT_FALSE(probe.empty()) << "the build tree is unknown (ZUVFE_BUILD_DIR)";
  ASSERT_EQ(access(probe.c_str(), X_OK), 0) << "no probe program at " << probe;
  Tmux tmux;
  tmux.cmd(fmt::format("-f /dev/null new-session -d -x 40 -y 6 \"env -u TMUX ASAN_OPTIONS=detect_leaks=0 '{}'; "
                       "echo status \\$? raw \\$(stty -a | grep -c -- -icanon); sleep 30\"",
                       probe));
  std::string pane = tmux.wait_for("count: 0");
  ASSERT_NE(pane.find("count: 0"), std::string::npos) << pane;
  // The pane's shell is the probe's parent.
  const std::string shell = tmux.cmd("display -p '#{pane_pid}'");
  const int pid = std::atoi(sh("pgrep -P " + std::to_string(std::atoi(shell.c_str()))).c_str());
  ASSERT_GT(pid, 0) << "no probe under the pane's shell " << shell;
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  pane = tmux.wait_for("status 143");
  EXPECT_NE(pane.find("status 143"), std::string::npos) << "the signal did not end the run as it would have\n" << pane;
  EXPECT_NE(pane.find("raw 0"), std::string::npos) << "the terminal was left in raw mode\n" << pane;
  EXPECT_EQ(pane.find("count:"), std::string::npos) << "the alternate screen was left\n" << pane;
  EXPECT_EQ(tmux.cmd("display -p '#{alternate_on} #{cursor_flag} #{mouse_any_flag}'"), "0 1 0\n");
}

}  // namespace tui_tmux_test
