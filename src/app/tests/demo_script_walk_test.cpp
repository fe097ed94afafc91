// tools/run-demo.sh as a person runs it, in a terminal under tmux: twice in a
// row it reaches the same signed-in demo on the same port; with that port held
// by another program it says so and starts nothing; a port chosen by
// ZUVFE_DEMO_PORT takes the saved sign-in along. On a fresh HOME the sign-in
// form opens with the demo's server and user name and shows the printed
// password, in the terminal and in the window, on a moved port too. A second
// run while the demo runs says where it runs and starts nothing. The script
// runs from a copy of the tree whose set-up and build steps are no-ops and
// whose client is the test build's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
  };

  // run-demo.sh in a pane as a person types it; the pane shows "exit status N"
  // once it ends. The client runs with the leak check on.
  walk::ClientTerminal run_demo(const Run& run) const {
    std::string command = (run.port ? "ZUVFE_DEMO_PORT=" + std::to_string(*run.port) + " " : std::string()) +
                          (root() / "tools" / "run-demo.sh").string() + run.args +
                          "; echo \"exit status $?\"; sleep 60";
    const std::string deps = fs::path(api::testkit::demo_media_dir()).parent_path().string();
    auto t = testkit::Tmux::start({"sh", "-c", command}, run.columns, 40,
                                  {{"HOME", home().string()},
                                   {"ZUVFE_DEPS", deps},
                                   {"ZUVFE_DEMO_DATA", data().string()},
                                   {"TERM", "xterm-256color"},
                                   {"DISPLAY", run.display},
                                   {"WAYLAND_DISPLAY", ""},
                                   {"ASAN_OPTIONS", "detect_leaks=1"},
                                   {"LSAN_OPTIONS", "suppressions=" + suppressions().string() + ":print_suppressions=0"}});
    EXPECT_TRUE(t) << t.error().text();
    walk::ClientTerminal client{std::move(*t)};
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
    return client;
  }

  // The script's question before the terminal client takes the screen.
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

  // The sign-in form as it opens for the demo: the server and the user name
  // filled in, the caret in the user name; the password goes in after Tab.
  static void sign_in_with_password(const walk::ClientTerminal& t, const std::string& password) {
    ASSERT_TRUE(t.tmux.send_keys({"Tab"}));
    ASSERT_TRUE(t.tmux.send_keys({"-l", "--", password}));
    ASSERT_TRUE(t.tmux.send_keys({"Enter"}));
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
    auto t = run_demo({.port = port});
    t.wait_for(enter_prompt);
    ASSERT_TRUE(t.tmux.send_keys({"Enter"}));
    t.wait_for("sign in to your media server");
    const std::string password = secret();
    ASSERT_FALSE(password.empty());
    const auto servers = devserver_command_lines();
    EXPECT_FALSE(servers.empty());
    for (const std::string& line : servers) EXPECT_EQ(line.find(password), std::string::npos) << line;
    sign_in_with_password(t, password);
    wait_long(t, "Continue watching");
    ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "first-run.txt"));
    const std::string screen = quit(t);
    EXPECT_NE(screen.find("Stand-in media server with the demo library: " + address), std::string::npos) << screen;
  }
  // At once again, while the last run's connections wait out their close: the
  // same port, and the saved sign-in reaches it.
  {
    auto t = run_demo({});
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
    auto t = run_demo({});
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
    auto moved = run_demo({.port = other_port});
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

// A newcomer's first run in a terminal without a display, on a port chosen with
// ZUVFE_DEMO_PORT: the printed lines stay until Enter, then the form opens with
// the demo's server and user name and shows the printed password while it asks
// for it, and the printed values sign in.
TEST_F(DemoScript, InATerminalTheFormShowsThePrintedPasswordAndThePrintedValuesSignIn) {
  const int port = free_port();
  ASSERT_NE(port, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  auto t = run_demo({.port = port, .args = ""});
  const std::string before = t.wait_for(enter_prompt);
  ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "terminal-printed.txt"));
  const std::string password = printed(before, "password");
  ASSERT_FALSE(password.empty()) << before;
  EXPECT_EQ(password, secret());
  EXPECT_EQ(printed(before, "server"), address) << before;
  EXPECT_EQ(printed(before, "username"), "demo") << before;

  ASSERT_TRUE(t.tmux.send_keys({"Enter"}));
  t.wait_for("sign in to your media server");
  const std::string form = t.settled();
  ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "terminal-sign-in.txt"));
  EXPECT_EQ(form.find("Stand-in media server"), std::string::npos) << "the client has the screen:\n" << form;
  EXPECT_NE(form.find(password), std::string::npos) << form;
  // The fields in their order: the server, the user name, the password still empty.
  const auto server_at = form.find(address), user_caption = form.find("username", server_at);
  EXPECT_NE(server_at, std::string::npos) << form;
  EXPECT_LT(form.find("demo", user_caption), form.find("password", user_caption)) << form;

  sign_in_with_password(t, password);
  wait_long(t, "Continue watching");
  ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "terminal-signed-in.txt"));
  EXPECT_NE(quit(t).find("password: " + password), std::string::npos) << "the printed lines are back";
}

// A second run while the demo runs, as it is and on another port (what the
// message for a held port used to advise): one line that names the running
// demo, status 1, and nothing started, moved or rewritten.
TEST_F(DemoScript, ASecondRunWhileTheDemoRunsSaysWhereAndStartsNothing) {
  const int port = free_port();
  ASSERT_NE(port, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  auto first = run_demo({.port = port});
  first.wait_for(enter_prompt);
  ASSERT_TRUE(first.tmux.send_keys({"Enter"}));
  first.wait_for("sign in to your media server");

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
    auto t = run_demo({.port = again, .columns = 250});
    const std::string screen = t.wait_for("exit status");
    ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / (again ? "second-run-other-port.txt" : "second-run.txt")));
    const std::vector<std::string> want = {"run-demo: the demo is already running at " + address +
                                               " (stand-in server " + pid + ", data in " + data().string() +
                                               "); nothing was started",
                                           "exit status 1"};
    EXPECT_EQ(lines_of(screen), want);
    EXPECT_EQ(servers_of_the_demo(), 1);
    EXPECT_EQ(walk::slurp(home() / ".zuv" / "accounts.json"), accounts);
    EXPECT_EQ(walk::slurp(data() / "port"), port_file);
    EXPECT_EQ(fs::last_write_time(data() / "server.log"), log_time);
  }
  // The first demo goes on undisturbed.
  EXPECT_NE(first.tmux.capture().value_or("").find("sign in to your media server"), std::string::npos);
  quit(first);
}

// The window: the script starts the client, which here is a stand-in that
// keeps what it was given and runs until Enter, while the walk's own window
// opens on the same HOME with the same note, as the client would.
class DemoWindow : public DemoScript {
protected:
  void SetUp() override {
    DemoScript::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    fs::remove(client());
    write_script(client(), "printf '%s\\n' \"$@\" >" + (root() / "client-args").string() +
                               "\nprintf '%s' \"$ZUVFE_SIGNIN_NOTE\" >" + (root() / "client-note").string() +
                               "\necho '" + stand_in_client + "'\nread -r _\n");
  }
};

// On a moved port, in a window: the form offers the demo's address and user
// name and shows the printed password; a server that refuses the connection
// gets its whole error in the card, port and all; the printed values sign in.
TEST_F(DemoWindow, OnAMovedPortThePrintedValuesSignInAndAnErrorShowsWhole) {
  const int port = free_port();
  ASSERT_NE(port, 0);
  const std::string address = "http://127.0.0.1:" + std::to_string(port);
  // Any display makes the script choose the window; the stand-in opens none.
  auto t = run_demo({.port = port, .args = "", .display = ":99"});
  const std::string screen = t.wait_for(stand_in_client);
  ASSERT_TRUE(t.keep(walk::artefacts("run-demo") / "window-printed.txt"));
  EXPECT_EQ(screen.find(enter_prompt), std::string::npos) << "the window does not wait:\n" << screen;
  const std::string password = printed(screen, "password");
  ASSERT_FALSE(password.empty()) << screen;
  EXPECT_EQ(password, secret());
  EXPECT_EQ(printed(screen, "server"), address) << screen;
  EXPECT_EQ(walk::slurp(root() / "client-args"), "\n") << "no --tui";

  std::mutex mutex;
  std::string error;  // the form's error as the App holds it
  auto w = walk::WindowInProcess::start(home().string(), {{"ZUVFE_SIGNIN_NOTE", walk::slurp(root() / "client-note")}},
                                        [&](const app::AppRuntime& rt) {
                                          const auto& form = rt.app.login_form;
                                          const std::string* e = form ? form->status.error() : nullptr;
                                          std::lock_guard lock(mutex);
                                          error = e ? *e : std::string();
                                        });
  ASSERT_TRUE(w) << w.error().text();
  const fs::path artefacts = walk::artefacts("run-demo");
  for (const std::string& text : {std::string("sign in to your media server"), address, std::string("demo")}) {
    auto r = (*w)->wait_text(text);
    EXPECT_TRUE(r) << r.error().text();
  }
  EXPECT_TRUE((*w)->frame().contains(password)) << (*w)->frame().dump();
  ASSERT_TRUE((*w)->keep(artefacts / "window-sign-in.png"));

  // A mistyped server, where nothing listens: from the user name up to the server, and down to the password.
  const int closed = free_port();
  ASSERT_NE(closed, 0);
  const std::string wrong = "http://127.0.0.1:" + std::to_string(closed);
  for (const auto& [keys, text] : std::vector<std::pair<std::string, std::string>>{
           {"shift+Tab", ""}, {"ctrl+a", wrong}, {"Tab", ""}, {"Tab", password}, {"Return", ""}}) {
    ASSERT_TRUE((*w)->key(keys));
    if (!text.empty()) {
      ASSERT_TRUE((*w)->type(text));
    }
  }
  const auto failed = [&] {
    std::lock_guard lock(mutex);
    return error;
  };
  ASSERT_TRUE(testkit::wait_until([&] { return !failed().empty(); }, walk::patience)) << (*w)->frame().dump();
  const std::string text = failed();
  EXPECT_NE(text.find("port " + std::to_string(closed)), std::string::npos) << text;
  // Every word of it drawn, in order, on as many lines as it needs.
  const bool whole = (*w)->wait_for([&](const walk::Frame& f) {
    std::string joined;
    for (const auto& run : f.texts) joined += run + " ";
    return joined.find(text) != std::string::npos;
  });
  EXPECT_TRUE(whole) << "\"" << text << "\" is not drawn whole:\n" << (*w)->frame().dump();
  ASSERT_TRUE((*w)->keep(artefacts / "window-connection-error.png"));

  // The printed address back in the server field; Enter there signs in.
  for (const auto& [keys, typed] : std::vector<std::pair<std::string, std::string>>{
           {"shift+Tab", ""}, {"shift+Tab", ""}, {"ctrl+a", address}, {"Return", ""}}) {
    ASSERT_TRUE((*w)->key(keys));
    if (!typed.empty()) {
      ASSERT_TRUE((*w)->type(typed));
    }
  }
  auto in = walk::wait_signed_in(home(), address, "demo", password);
  ASSERT_TRUE(in) << in.error().text() << "\n" << (*w)->frame().dump();
  auto home_page = (*w)->wait_text("Continue watching");
  EXPECT_TRUE(home_page) << home_page.error().text();
  ASSERT_TRUE((*w)->keep(artefacts / "window-signed-in.png"));

  ASSERT_TRUE((*w)->key("Escape"));
  EXPECT_TRUE((*w)->wait_closed()) << "the window stayed open";
  EXPECT_EQ((*w)->error(), "");
  w->reset();
  ASSERT_TRUE(t.tmux.send_keys({"Enter"}));
  wait_long(t, "exit status 0");
}

}  // namespace

}  // namespace demo_script_walk_test
