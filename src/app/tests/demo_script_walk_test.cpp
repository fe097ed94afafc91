// tools/run-demo.sh as a person runs it, in a terminal under tmux: twice in a
// row it reaches the same signed-in demo on the same port; with that port held
// by another program it says so and starts nothing; a port chosen by
// ZUVFE_DEMO_PORT takes the saved sign-in along. The script runs from a copy of
// the tree whose set-up and build steps are no-ops and whose client is the
// test build's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devserver.hpp"
#include "testkit/process.hpp"
#include "testkit/tmux.hpp"
#include "testkit/wait.hpp"
#include "walk_kit.hpp"
#include "zuvfe_test/prerequisite.hpp"

extern const char* const zuvfe_api_source_root;

namespace demo_script_walk_test {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A listening socket on 127.0.0.1; port 0 takes a free one. The last run's
// connections waiting out their close do not keep it from the port.
struct Listener {
  int fd = -1;
  int port = 0;
  explicit Listener(int wanted) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(wanted));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

int free_port() { return Listener(0).port; }

// The command lines of the running stand-in servers, as ps shows them to any user.
std::vector<std::string> devserver_command_lines() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string line = walk::slurp(e.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find("devserver.py") != std::string::npos) out.push_back(std::move(line));
  }
  return out;
}

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

class DemoScript : public ::testing::Test {
protected:
  void SetUp() override {
    if (auto missing = api::testkit::DevServer::missing_prerequisite()) ZUVFE_MISSING_PREREQUISITE() << *missing;
    auto dir = testkit::TempDir::create("zuvfe-run-demo");
    ASSERT_TRUE(dir) << dir.error().text();
    dir_.emplace(std::move(*dir));
    const fs::path source = zuvfe_api_source_root;
    fs::create_directories(root() / "tools");
    fs::create_directories(root() / "build" / "release" / "src");
    fs::create_directories(home());
    fs::create_symlink(source / "tools" / "run-demo.sh", root() / "tools" / "run-demo.sh");
    fs::create_directory_symlink(source / "tools" / "devserver", root() / "tools" / "devserver");
    write_script(root() / "tools" / "bootstrap.sh", "exit 0\n");
    write_script(root() / "tools" / "build.sh", "exit 0\n");
    fs::create_symlink(walk::client_binary(), root() / "build" / "release" / "src" / "zuvfe");
  }

  fs::path root() const { return fs::path(dir_->path()) / "root"; }
  fs::path home() const { return fs::path(dir_->path()) / "home"; }
  fs::path data() const { return fs::path(dir_->path()) / "demo-data"; }

  // run-demo.sh in a pane as a person types it, with ZUVFE_DEMO_PORT when given;
  // the pane shows "exit status N" once it ends.
  walk::ClientTerminal run_demo(std::optional<int> port) const {
    std::string command = (port ? "ZUVFE_DEMO_PORT=" + std::to_string(*port) + " " : std::string()) +
                          (root() / "tools" / "run-demo.sh").string() + " --tui; echo \"exit status $?\"; sleep 60";
    const std::string deps = fs::path(api::testkit::demo_media_dir()).parent_path().string();
    auto t = testkit::Tmux::start({"sh", "-c", command}, 120, 40,
                                  {{"HOME", home().string()},
                                   {"ZUVFE_DEPS", deps},
                                   {"ZUVFE_DEMO_DATA", data().string()},
                                   {"TERM", "xterm-256color"},
                                   {"DISPLAY", ""},
                                   {"WAYLAND_DISPLAY", ""}});
    EXPECT_TRUE(t) << t.error().text();
    walk::ClientTerminal client{std::move(*t)};
    // The script gives its server 30 s to get ready before the client starts, and a loaded machine
    // takes long to start the client too: the steps that follow go on once the client shows its own
    // screen (which covers the script's lines at once) or the script has ended.
    std::string screen;
    const bool past = testkit::wait_until(
        [&] {
          screen = client.tmux.capture().value_or("");
          for (const char* sign : {"sign in to your media server", "Continue watching", "exit status"})
            if (screen.find(sign) != std::string::npos) return true;
          return false;
        },
        150s, 200ms);
    EXPECT_TRUE(past) << "run-demo.sh neither started the client nor ended; the screen shows:\n" << screen;
    return client;
  }

  // The screen once it shows `text`, with the bound a loaded machine needs to
  // sign in, to load a page or to end the client and its leak check.
  static std::string wait_long(const walk::ClientTerminal& t, std::string_view text) {
    auto [found, screen] = t.tmux.wait_for(text, 90s);
    EXPECT_TRUE(found) << "waiting for \"" << text << "\", the screen shows:\n" << screen;
    return screen;
  }

  // The demo quits as a person quits the terminal client; the script then
  // ends with the client's status.
  static std::string quit(const walk::ClientTerminal& t) {
    EXPECT_TRUE(t.tmux.send_keys({"C-c"}));
    return wait_long(t, "exit status 0");
  }

  std::optional<testkit::TempDir> dir_;
};

TEST_F(DemoScript, KeepsItsPortStopsWhenAnotherProgramHoldsItAndMovesTheSignInToAChosenOne) {
  const int port = free_port();
  ASSERT_NE(port, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  {
    auto t = run_demo(port);
    t.wait_for("sign in to your media server");
    std::string secret = walk::slurp(data() / "demo-password");
    while (!secret.empty() && (secret.back() == '\n')) secret.pop_back();
    ASSERT_FALSE(secret.empty());
    const auto servers = devserver_command_lines();
    EXPECT_FALSE(servers.empty());
    for (const std::string& line : servers) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    const auto signed_in = t.sign_in(address, "demo", secret);
    ASSERT_TRUE(signed_in) << signed_in.error().text();
    wait_long(t, "Continue watching");
    ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "first-run.txt"));
    const std::string screen = quit(t);
    EXPECT_NE(screen.find("Stand-in media server with the demo library: " + address), std::string::npos) << screen;
  }
  // At once again, while the last run's connections wait out their close: the
  // same port, and the saved sign-in reaches it.
  {
    auto t = run_demo(std::nullopt);
    wait_long(t, "Continue watching");
    ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "second-run.txt"));
    const std::string screen = t.tmux.capture().value_or("");
    EXPECT_EQ(screen.find("sign in to your media server"), std::string::npos) << screen;
    EXPECT_NE(quit(t).find("demo library: " + address), std::string::npos);
  }

  // Another program on the port: a clear stop, no server and no client.
  const auto log_time = fs::last_write_time(data() / "server.log");
  {
    // The last run's server may still be on its way out.
    std::optional<Listener> held;
    testkit::wait_until([&] { return held.emplace(port).port == port; }, 15s, 200ms);
    ASSERT_EQ(held->port, port) << "the port could not be taken for the test";
    auto t = run_demo(std::nullopt);
    const std::string screen = t.wait_for("exit status 1");
    ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "port-held.txt"));
    EXPECT_NE(screen.find("port " + std::to_string(port) + " on 127.0.0.1 is held by another program"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("nothing was started"), std::string::npos) << screen;
    EXPECT_NE(screen.find("ZUVFE_DEMO_PORT="), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Stand-in media server"), std::string::npos) << screen;
    EXPECT_EQ(fs::last_write_time(data() / "server.log"), log_time);

    // The way out it names: another port, and the client is signed in there at once.
    const int other_port = free_port();
    ASSERT_NE(other_port, 0);
    auto moved = run_demo(other_port);
    wait_long(moved, "Continue watching");
    const std::string signed_in = moved.tmux.capture().value_or("");
    EXPECT_EQ(signed_in.find("sign in to your media server"), std::string::npos) << signed_in;
    EXPECT_NE(quit(moved).find("demo library: http://127.0.0.1:" + std::to_string(other_port)), std::string::npos);
    EXPECT_EQ(walk::slurp(data() / "port"), std::to_string(other_port) + "\n");
    EXPECT_NE(walk::slurp(home() / ".zuv" / "accounts.json").find("\"demo@http://127.0.0.1:" +
                                                                   std::to_string(other_port) + "\""),
              std::string::npos);
  }
}

}  // namespace

}  // namespace demo_script_walk_test
