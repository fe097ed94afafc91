// tools/run-demo.sh as a person runs it, in a terminal under tmux: its first
// line comes before the set-up's checks; on a fresh HOME, and again after the
// server's data were made afresh, the client opens at Home signed in, in the
// terminal and in the window, on any port; twice in a row it reaches the same
// demo on the same port; with that port held by another program it says so
// and starts nothing; a port chosen by ZUVFE_DEMO_PORT takes the saved
// sign-in along. A second run while the demo runs says where it runs and
// starts nothing; a sign-in that cannot be saved leaves the printed values on
// screen until Enter. The script runs from a copy of the tree whose set-up
// and build steps are no-ops and whose client is the test build's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/accounts/store.hpp"
#include "api/read_json.hpp"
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
    fs::create_symlink(source / "tools" / "heartbeat", root() / "tools" / "heartbeat");
    fs::create_directory_symlink(source / "tools" / "devserver", root() / "tools" / "devserver");
    write_script(root() / "tools" / "bootstrap.sh", "exit 0\n");
    write_script(root() / "tools" / "build.sh", "exit 0\n");
    fs::create_symlink(walk::client_binary(), client());
    std::ofstream(suppressions()) << walk::system_leaks;
  }

  fs::path root() const { return fs::path(dir_->path()) / "root"; }
  fs::path home() const { return fs::path(dir_->path()) / "home"; }
  fs::path data() const { return fs::path(dir_->path()) / "demo-data"; }
  fs::path client() const { return root() / "build" / "release" / "src" / "zuvfe"; }
  fs::path suppressions() const { return fs::path(dir_->path()) / "lsan.supp"; }

  struct Run {
    std::optional<int> port;                // ZUVFE_DEMO_PORT
    std::string args = " --tui";            // after the script's name
    std::string display{};                  // DISPLAY; empty: none
    int columns = 120;
    int rows = 40;
    // More of the script's environment, set on its command line: tmux gives a new session the PATH of
    // the tmux client, whatever the session's own environment says.
    std::vector<std::pair<std::string, std::string>> env{};
  };

  // run-demo.sh in a pane as a person types it; the pane shows "exit status N"
  // once it ends. The client runs with the leak check on.
  base::Result<walk::ClientTerminal> start_demo(const Run& run) const {
    std::string assignments;
    for (const auto& [name, value] : run.env) assignments += name + "='" + value + "' ";
    std::string command = assignments +
                          (run.port ? "ZUVFE_DEMO_PORT=" + std::to_string(*run.port) + " " : std::string()) +
                          (root() / "tools" / "run-demo.sh").string() + run.args +
                          "; echo \"exit status $?\"; sleep 60";
    const std::string deps = fs::path(api::testkit::demo_media_dir()).parent_path().string();
    auto t = testkit::Tmux::start({"sh", "-c", command}, run.columns, run.rows,
                                  {{"HOME", home().string()},
                                   {"ZUVFE_DEPS", deps},
                                   {"ZUVFE_DEMO_DATA", data().string()},
                                   {"TERM", "xterm-256color"},
                                   {"DISPLAY", run.display},
                                   {"WAYLAND_DISPLAY", ""},
                                   {"ASAN_OPTIONS", "detect_leaks=1"},
                                   {"LSAN_OPTIONS", "suppressions=" + suppressions().string() + ":print_suppressions=0"}});
    if (!t) return std::unexpected(t.error());
    return walk::ClientTerminal{std::move(*t)};
  }

  // The same, once the script has reached the client or ended.
  base::Result<walk::ClientTerminal> run_demo(const Run& run) const {
    auto started = start_demo(run);
    if (!started) return started;
    walk::ClientTerminal& client = *started;
    // The script gives its server 30 s to get ready before the client starts, and a loaded machine
    // takes long to start the client too: the steps that follow go on once the script asks for Enter,
    // the client shows its own screen (which covers the script's lines at once) or the script has ended.
    std::string screen;
    const bool past = testkit::wait_until(
        [&] {
          screen = client.tmux.capture().value_or("");
          for (const char* sign : {enter_prompt, "sign in to your media server", "Continue watching", "exit status",
                                   stand_in_client})
            if (screen.find(sign) != std::string::npos) return true;
          return false;
        },
        150s, 200ms);
    EXPECT_TRUE(past) << "run-demo.sh neither started the client nor ended; the screen shows:\n" << screen;
    return started;
  }

  // The script's first line, before the set-up's checks.
  static constexpr const char* first_line = "run-demo: checking the set-up (tools/bootstrap.sh)";
  // The script's question before the terminal client takes the screen, when it could not sign in.
  static constexpr const char* enter_prompt = "Press Enter to start the client.";
  // What the window walk's stand-in for the client says once it runs.
  static constexpr const char* stand_in_client = "stand-in client: running";

  // The demo password as the kept file holds it.
  std::string secret() const {
    std::string s = walk::slurp(data() / "demo-password");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }

  // The value printed after "<label>: " on the screen; empty when it is not there.
  static std::string printed(const std::string& screen, std::string_view label) {
    const std::string head = "  " + std::string(label) + ": ";
    const auto at = screen.find(head);
    if (at == std::string::npos) return {};
    const auto from = screen.find_first_not_of(' ', at + head.size());
    return screen.substr(from, screen.find_first_of(" \n", from) - from);
  }

  // The saved sign-in: the token of the one account, which is the demo's at
  // `address` and the active one, in the file the client itself would write,
  // private to the user. Empty, with a failed expectation, otherwise.
  std::string saved_token(const std::string& address) const {
    const fs::path folder = home() / ".zuv";
    const std::string text = walk::slurp(folder / "accounts.json");
    auto file = api::read_json<api::AccountsFile>(text);
    EXPECT_TRUE(file) << text;
    if (!file) return {};
    EXPECT_EQ(api::accounts::encode_accounts(*file), text) << "not the client's own form";
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(::stat((folder / "accounts.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_EQ(e.path().filename().string().find("accounts.json.tmp-"), std::string::npos) << e.path();
    EXPECT_EQ(file->active, "demo@" + address) << text;
    if (file->accounts.size() != 1) {
      ADD_FAILURE() << text;
      return {};
    }
    EXPECT_EQ(file->accounts[0].username, "demo");
    EXPECT_EQ(file->accounts[0].url, address);
    EXPECT_FALSE(file->accounts[0].jwt_token.empty());
    return file->accounts[0].jwt_token;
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
    auto t_started = run_demo({.port = port});
    ASSERT_TRUE(t_started) << t_started.error().text();
    auto& t = *t_started;
    wait_long(t, "Continue watching");
    ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "first-run.txt"));
    const std::string password = secret();
    ASSERT_FALSE(password.empty());
    const auto servers = devserver_command_lines();
    EXPECT_FALSE(servers.empty());
    for (const std::string& line : servers) EXPECT_EQ(line.find(password), std::string::npos) << line;
    const std::string screen = quit(t);
    EXPECT_NE(screen.find("Stand-in media server with the demo library: " + address), std::string::npos) << screen;
  }
  // At once again, while the last run's connections wait out their close: the
  // same port, and the saved sign-in reaches it.
  {
    auto t_started = run_demo({});
    ASSERT_TRUE(t_started) << t_started.error().text();
    auto& t = *t_started;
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
    auto t_started = run_demo({});
    ASSERT_TRUE(t_started) << t_started.error().text();
    auto& t = *t_started;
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
    auto moved_started = run_demo({.port = other_port});
    ASSERT_TRUE(moved_started) << moved_started.error().text();
    auto& moved = *moved_started;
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

// The lines of a screen that hold something, without their trailing blanks.
std::vector<std::string> lines_of(const std::string& screen) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from < screen.size()) {
    std::size_t end = screen.find('\n', from);
    if (end == std::string::npos) end = screen.size();
    std::string line = screen.substr(from, end - from);
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) out.push_back(std::move(line));
    from = end + 1;
  }
  return out;
}

// The set-up's checks say nothing when everything is present: the script's
// first line stands above what the set-up says while the set-up still runs.
// A set-up that fails ends the script with its status, and nothing starts.
TEST_F(DemoScript, SaysItsFirstLineBeforeTheSetUpRuns) {
  const fs::path go_on = fs::path(dir_->path()) / "go-on";
  write_script(root() / "tools" / "bootstrap.sh", "echo 'stand-in set-up: checking'\nwhile [ ! -e '" +
                                                      go_on.string() + "' ]; do sleep 0.1; done\nexit 3\n");
  auto t_started = start_demo({});
  ASSERT_TRUE(t_started) << t_started.error().text();
  auto& t = *t_started;
  const std::string screen = t.wait_for("stand-in set-up: checking");
  ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "set-up-running.txt"));
  const auto lines = lines_of(screen);
  ASSERT_GE(lines.size(), 2u) << screen;
  EXPECT_EQ(lines[0], first_line) << screen;
  EXPECT_EQ(lines[1], "stand-in set-up: checking") << screen;
  std::ofstream(go_on) << "";
  const std::string ended = t.wait_for("exit status 3");
  EXPECT_EQ(ended.find("Stand-in media server"), std::string::npos) << ended;
  EXPECT_FALSE(fs::exists(data() / "server.log"));
}

// A newcomer's first run in the usual terminal of 80 by 24 without a display,
// on a port chosen with ZUVFE_DEMO_PORT: the client opens at Home, signed in
// by the script, and once it ends the printed values are there to read. The
// same after the server's data were made afresh: the saved token is refused,
// and the script signs in again.
TEST_F(DemoScript, AtFirstAndWithTheServersDataMadeAfreshTheClientOpensAtHome) {
  const int port = free_port();
  ASSERT_NE(port, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  std::string token;
  for (const char* run : {"first-run", "fresh-data"}) {
    SCOPED_TRACE(run);
    // The server's data made afresh: a new library and password, and the saved token unknown to it.
    if (!token.empty()) fs::remove_all(data());
    auto t_started = run_demo({.port = port, .args = "", .columns = 80, .rows = 24});
    ASSERT_TRUE(t_started) << t_started.error().text();
    auto& t = *t_started;
    const std::string screen = wait_long(t, "Continue watching");
    ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / (std::string("terminal-") + run + ".txt")));
    EXPECT_EQ(screen.find("sign in to your media server"), std::string::npos) << screen;
    EXPECT_EQ(screen.find(enter_prompt), std::string::npos) << screen;
    const std::string saved = saved_token(address);
    EXPECT_NE(saved, token) << "a token the server no longer knows";
    token = saved;

    const std::string after = quit(t);
    ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / (std::string("terminal-") + run + "-ended.txt")));
    EXPECT_EQ(printed(after, "server"), address) << after;
    EXPECT_EQ(printed(after, "username"), "demo") << after;
    EXPECT_EQ(printed(after, "password"), secret()) << after;
    std::string joined = after;  // long lines as the script wrote them, without the pane's breaks
    std::erase(joined, '\n');
    EXPECT_NE(joined.find("kept in " + (data() / "demo-password").string()), std::string::npos) << after;
    EXPECT_NE(after.find("The client starts signed in as demo."), std::string::npos) << after;
  }
}

// A second run while the demo runs, as it is and on another port (what the
// message for a held port used to advise): after its first line, one line
// that names the running demo, status 1, and nothing started, moved or
// rewritten.
TEST_F(DemoScript, ASecondRunWhileTheDemoRunsSaysWhereAndStartsNothing) {
  const int port = free_port();
  ASSERT_NE(port, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  auto first_started = run_demo({.port = port});
  ASSERT_TRUE(first_started) << first_started.error().text();
  auto& first = *first_started;
  wait_long(first, "Continue watching");

  const std::string lock = walk::slurp(data() / "library" / "server.lock");
  const std::string pid = lock.substr(0, lock.find('\n'));
  ASSERT_TRUE(pid.starts_with("pid ")) << lock;
  const std::string accounts = walk::slurp(home() / ".zuv" / "accounts.json");
  const std::string port_file = walk::slurp(data() / "port");
  const auto log_time = fs::last_write_time(data() / "server.log");
  const auto servers_of_the_demo = [&] {
    const auto all = devserver_command_lines();
    return std::count_if(all.begin(), all.end(),
                         [&](const std::string& line) { return line.find(data().string()) != std::string::npos; });
  };
  ASSERT_EQ(servers_of_the_demo(), 1);

  const int other_port = free_port();
  ASSERT_NE(other_port, 0);
  for (const std::optional<int> again : {std::optional<int>(), std::optional<int>(other_port)}) {
    SCOPED_TRACE(again ? "ZUVFE_DEMO_PORT=" + std::to_string(*again) : std::string("the same port"));
    auto t_started = run_demo({.port = again, .columns = 250});
    ASSERT_TRUE(t_started) << t_started.error().text();
    auto& t = *t_started;
    const std::string screen = t.wait_for("exit status");
    ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / (again ? "second-run-other-port.txt" : "second-run.txt")));
    const std::vector<std::string> want = {first_line, "run-demo: checking whether the demo already runs",
                                           "run-demo: the demo is already running at " + address +
                                               " (stand-in server " + pid + ", data in " + data().string() +
                                               "); nothing was started",
                                           "exit status 1"};
    // A loaded machine may add that the check is still at it.
    std::vector<std::string> lines = lines_of(screen);
    std::erase_if(lines, [](const std::string& l) { return l.find(": still at it after ") != std::string::npos; });
    EXPECT_EQ(lines, want);
    EXPECT_EQ(servers_of_the_demo(), 1);
    EXPECT_EQ(walk::slurp(home() / ".zuv" / "accounts.json"), accounts);
    EXPECT_EQ(walk::slurp(data() / "port"), port_file);
    EXPECT_EQ(fs::last_write_time(data() / "server.log"), log_time);
  }
  // The first demo goes on undisturbed.
  EXPECT_NE(first.tmux.capture().value_or("").find("Continue watching"), std::string::npos);
  quit(first);
}

// Where the sign-in cannot be saved (here ~/.zuv is a file), the script says
// why and waits for Enter before the terminal client covers the printed
// values, which the form then asks for.
TEST_F(DemoScript, ASignInThatCannotBeSavedLeavesThePrintedValuesUntilEnter) {
  const int port = free_port();
  ASSERT_NE(port, 0);
  std::ofstream(home() / ".zuv") << "not a folder\n";
  auto t_started = run_demo({.port = port, .args = ""});
  ASSERT_TRUE(t_started) << t_started.error().text();
  auto& t = *t_started;
  const std::string screen = t.wait_for(enter_prompt);
  ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "sign-in-not-saved.txt"));
  EXPECT_NE(screen.find("run-demo: could not sign the demo user in: failed to write accounts file: "),
            std::string::npos)
      << screen;
  EXPECT_EQ(printed(screen, "password"), secret()) << screen;
  EXPECT_EQ(screen.find("starts signed in"), std::string::npos) << screen;
  ASSERT_TRUE(t.tmux.send_keys({"Enter"}));
  wait_long(t, "sign in to your media server");
  quit(t);
}

// On a loaded machine each of the script's own steps takes seconds. Here
// each python3 the script starts waits until the walk has seen its step say
// what it does and, after a while, that it is still at it. The client then
// opens at Home as usual.
TEST_F(DemoScript, EachStepThatTakesLongSaysWhatItDoesAndThatItIsStillAtIt) {
  auto python = testkit::tool("python3");
  ASSERT_TRUE(python) << python.error().text();
  const fs::path bin = fs::path(dir_->path()) / "bin", gates = fs::path(dir_->path()) / "gates";
  fs::create_directories(bin);
  fs::create_directories(gates);
  // The n-th start waits for the file go-<n>, or go-all.
  write_script(bin / "python3", "g='" + gates.string() + "'\nn=0\n"
                                "while ! mkdir \"$g/start-$n\" 2>/dev/null; do n=$((n + 1)); done\n"
                                "while [ ! -e \"$g/go-$n\" ] && [ ! -e \"$g/go-all\" ]; do sleep 0.1; done\n"
                                "exec '" + *python + "' \"$@\"\n");
  const int port = free_port();
  ASSERT_NE(port, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  const char* const path = std::getenv("PATH");
  auto t_started = start_demo({.port = port, .env = {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}}});
  ASSERT_TRUE(t_started) << t_started.error().text();
  auto& t = *t_started;
  // The script's python3 starts in their order.
  const std::string steps[] = {
      "run-demo: checking whether the demo already runs",
      "run-demo: checking that port " + std::to_string(port) + " on 127.0.0.1 is free",
      "run-demo: starting the stand-in media server",
      "run-demo: signing the demo user in at " + address,
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(steps[i]);
    auto [told, screen] = t.tmux.wait_for(steps[i] + ": still at it after ", walk::patience);
    std::ofstream(gates / ("go-" + std::to_string(i))) << "";
    if (!told) {
      ADD_FAILURE() << "the step never said it was still at it; the screen shows:\n" << screen;
      break;
    }
  }
  std::ofstream(gates / "go-all") << "";
  wait_long(t, "Continue watching");
  const std::string screen = quit(t);
  ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "steps-said.txt"));
  // Each step's line comes at once, before what it says while it runs.
  const auto lines = lines_of(screen);
  for (const std::string& step : steps) {
    const auto at = std::find(lines.begin(), lines.end(), step);
    ASSERT_NE(at, lines.end()) << step << "\n" << screen;
    ASSERT_NE(at + 1, lines.end()) << screen;
    EXPECT_TRUE(at[1].starts_with(step + ": still at it after ")) << screen;
  }
  EXPECT_NE(screen.find("The client starts signed in as demo."), std::string::npos) << screen;
}

// The window: the script starts the client, which here is a stand-in that
// keeps its arguments and runs until Enter, while the walk's own window opens
// on the same HOME, as the client would.
class DemoWindow : public DemoScript {
protected:
  void SetUp() override {
    DemoScript::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    fs::remove(client());
    write_script(client(), "printf '%s\\n' \"$@\" >" + (root() / "client-args").string() + "\necho '" +
                               stand_in_client + "'\nread -r _\n");
  }
};

// On a moved port, in a window: the script does not wait, and the window
// opens at Home, signed in as the demo user.
TEST_F(DemoWindow, OnAMovedPortTheWindowOpensAtHome) {
  const int port = free_port();
  ASSERT_NE(port, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  // Any display makes the script choose the window; the stand-in opens none.
  auto t_started = run_demo({.port = port, .args = "", .display = ":99"});
  ASSERT_TRUE(t_started) << t_started.error().text();
  auto& t = *t_started;
  const std::string screen = t.wait_for(stand_in_client);
  ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "window-printed.txt"));
  EXPECT_EQ(screen.find(enter_prompt), std::string::npos) << "the window does not wait:\n" << screen;
  EXPECT_EQ(printed(screen, "password"), secret()) << screen;
  EXPECT_EQ(printed(screen, "server"), address) << screen;
  EXPECT_EQ(walk::slurp(root() / "client-args"), "\n") << "no --tui";
  EXPECT_FALSE(saved_token(address).empty());

  auto w = walk::WindowInProcess::start(home().string());
  ASSERT_TRUE(w) << w.error().text();
  auto home_page = (*w)->wait_text("Continue watching");
  EXPECT_TRUE(home_page) << home_page.error().text();
  ASSERT_TRUE((*w)->keep(walk::artefacts("run-demo") / "window-home.png"));
  EXPECT_FALSE((*w)->frame().contains("sign in to your media server")) << (*w)->frame().dump();

  ASSERT_TRUE((*w)->key("Escape"));
  EXPECT_TRUE((*w)->wait_closed()) << "the window stayed open";
  EXPECT_EQ((*w)->error(), "");
  w->reset();
  ASSERT_TRUE(t.tmux.send_keys({"Enter"}));
  wait_long(t, "exit status 0");
}

}  // namespace

}  // namespace demo_script_walk_test
