/*
 * Runs a Python server script as a child process for a test and returns an object that owns the
 * process, its output pipe and its temporary folder. start() makes the folder, spawns the script,
 * then follows its standard output through read_line until the server has named its port and
 * printed "ready". Standard error goes to a file in that folder, which errors() reads back for
 * failure texts. Ownership sits in pid_, stdout_fd_ and root_dir_: a move empties them in the
 * source, and stop() releases whichever are still set.
 */
#include "devserver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern char** environ;

// Written by the build (src/api/CMakeLists.txt): the checkout this kit was built from.
extern const char* const zuvfe_api_source_root;

namespace api::testkit {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Seeding 10,000 synthetic rows on a loaded machine takes a few seconds; a
// server that says nothing for this long is stuck.
constexpr auto start_limit = std::chrono::seconds(90);
// How long stop() waits after SIGTERM before it turns to SIGKILL.
constexpr auto stop_grace = std::chrono::seconds(5);

// A variable that is set but empty counts as unset, so an empty ZUVFE_DEPS still gives the
// fallback.
std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? std::string(v) : std::move(fallback);
}

// With neither variable set this gives /nonexistent/.cache/zuvfe, so a later lookup fails on a
// missing path and no null HOME reaches the string.
std::string deps_dir() {
  return env_or("ZUVFE_DEPS", env_or("HOME", "/nonexistent") + "/.cache/zuvfe");
}

std::string source_dir() { return env_or("ZUVFE_SOURCE_DIR", zuvfe_api_source_root); }

std::string server_script() { return source_dir() + "/tools/devserver/devserver.py"; }

// Tries the PATH folders in order and returns the first executable match. An empty entry means the
// current folder: "/a::/b" tries /a, then ".", then /b.
std::optional<std::string> find_on_path(std::string_view program) {
  std::string_view path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  while (!path.empty()) {
    auto colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
    std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Reads one line from the server's standard output, or fails once the deadline
// passes or the server closes its end.
base::Result<std::string> read_line(int fd, std::string& pending, Clock::time_point deadline) {
  // `pending` carries the bytes read past a newline over to the next call, so one server needs the
  // same buffer throughout. If a read brings "listening...\nready\n", the second call returns
  // "ready" without touching the pipe.
  for (;;) {
    if (auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Worked out again each round, so partial reads and signals do not extend the deadline. Less
    // than one millisecond rounds down to 0 and counts as expired, and poll never gets a negative
    // timeout, which would wait forever.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return base::fail("no line from the server within {} s", start_limit.count());
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail("poll failed: {}", base::errno_text(errno));
    // A timeout goes back to the top, where the deadline check reports it.
    if (n == 0) continue;
    char buf[4096];
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::fail("reading the server's output failed: {}", base::errno_text(errno));
    // End of file: no process holds the write end any more. An unfinished line left in `pending`
    // is not returned.
    if (got == 0) return base::fail("the server ended before it was ready");
    pending.append(buf, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::string demo_media_dir() { return deps_dir() + "/demo-media"; }

std::string source_path(std::string_view relative) { return fmt::format("{}/{}", source_dir(), relative); }

// Reports the first obstacle found. The demo library counts as present only with its .stamp file,
// and is checked only when the options ask for it.
std::optional<std::string> DevServer::missing_prerequisite(const DevServerOptions& options) {
  if (!find_on_path("python3")) return "python3 is not on PATH";
  if (!fs::is_regular_file(server_script())) return fmt::format("no stand-in server at {}", server_script());
  if (options.demo && !fs::is_regular_file(demo_media_dir() + "/.stamp"))
    return fmt::format("no demo library in {} (run ./tools/bootstrap.sh)", demo_media_dir());
  return std::nullopt;
}

base::Result<DevServer> DevServer::start(const DevServerOptions& options) {
  auto python = find_on_path("python3");
  if (!python) return base::fail("python3 is not on PATH");

  // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the string
  // holds the real folder name afterwards.
  std::string root_template = (fs::temp_directory_path() / "zuvfe-devserver-XXXXXX").string();
  if (::mkdtemp(root_template.data()) == nullptr)
    return base::fail("cannot create a temporary folder: {}", base::errno_text(errno));

  // Once root_dir_ is set, any early return below destroys `s`, and its destructor removes the
  // folder.
  DevServer s;
  s.root_dir_ = root_template;
  s.data_dir_ = s.root_dir_ + "/data";
  std::string stderr_path = s.root_dir_ + "/stderr.txt";

  // Port 0 lets the system pick a free port, so servers running side by side do not collide; the
  // real number comes from the server's first line.
  std::vector<std::string> args = {*python, server_script(), "--data", s.data_dir_, "--port", "0"};
  if (!options.admin_user.empty())
    args.insert(args.end(), {"--admin-user", options.admin_user, "--admin-password", options.admin_password});
  if (options.demo) args.insert(args.end(), {"--demo", "--demo-media", demo_media_dir()});
  if (options.synthetic > 0) args.insert(args.end(), {"--synthetic", std::to_string(options.synthetic)});
  if (!options.picture_seed.empty()) args.insert(args.end(), {"--picture-seed", options.picture_seed});
  args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());

  // The pointers refer into the strings of `args`, so `args` must not change between here and the
  // spawn. The same holds for `envp` and `env_texts`.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The server's own environment, without bytecode files in the source tree.
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited value is dropped so that the one added after the loop is the only entry of that
    // name.
    if (std::string_view(*e).starts_with("PYTHONDONTWRITEBYTECODE=")) continue;
    env_texts.emplace_back(*e);
  }
  env_texts.emplace_back("PYTHONDONTWRITEBYTECODE=1");
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both original ends out of the child. The copy that dup2 makes on standard
  // output lacks the flag and stays open there. The parent must close its own write end after the
  // spawn, or read_line would never see end of file.
  if (::pipe2(out, O_CLOEXEC) != 0) return base::fail("pipe failed: {}", base::errno_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // Standard error goes to a file: a pipe that nobody reads could fill and stall the server.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so the failure text uses `rc` and not errno.
  int rc = ::posix_spawn(&pid, python->c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return base::fail("cannot start {}: {}", *python, base::errno_text(rc));
  }
  // From here `s` also owns the process and the read end, so a failed start below stops the child
  // as well.
  s.pid_ = pid;
  s.stdout_fd_ = out[0];

  auto deadline = Clock::now() + start_limit;
  std::string pending;
  auto first = read_line(s.stdout_fd_, pending, deadline);
  // errors() runs while the message is built, before the destructor of `s` deletes the file it
  // reads.
  if (!first) return base::fail("stand-in server did not start: {}: {}", first.error(), s.errors());
  // "https" when the server was given a certificate.
  std::string_view scheme = first->starts_with("listening on https://") ? "https" : "http";
  const std::string prefix = fmt::format("listening on {}://127.0.0.1:", scheme);
  if (!first->starts_with(prefix))
    return base::fail("unexpected first line from the stand-in server: \"{}\": {}", *first, s.errors());
  std::string_view digits = std::string_view(*first).substr(prefix.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), s.port_);
  if (ec != std::errc{} || end != digits.data() + digits.size() || s.port_ <= 0)
    return base::fail("no port in the stand-in server's first line \"{}\"", *first);
  s.base_url_ = fmt::format("{}://127.0.0.1:{}", scheme, s.port_);
  // Other lines before "ready" are skipped. The deadline is the one set before the first line, so
  // the limit covers the whole start.
  for (;;) {
    auto line = read_line(s.stdout_fd_, pending, deadline);
    if (!line) return base::fail("stand-in server was not ready: {}: {}", line.error(), s.errors());
    if (*line == "ready") break;
  }
  return s;
}

DevServer::DevServer(DevServer&& other) noexcept { *this = std::move(other); }

// Stops the server this object already had before taking over the other one. The source ends with
// no process, descriptor or folder, so its destructor cannot stop the server that was handed over.
DevServer& DevServer::operator=(DevServer&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    port_ = std::exchange(other.port_, 0);
    base_url_ = std::move(other.base_url_);
    root_dir_ = std::exchange(other.root_dir_, {});
    data_dir_ = std::exchange(other.data_dir_, {});
  }
  return *this;
}

DevServer::~DevServer() { stop(); }

// Can be called while the server runs, as it opens the file afresh each time. After stop() the
// folder is gone and the result is empty, so read it first.
std::string DevServer::errors() const {
  if (root_dir_.empty()) return {};
  std::ifstream in(root_dir_ + "/stderr.txt", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each part checks its member and resets it, so a second call does nothing. The process is ended
// before the folder is removed, so it cannot write there during the removal.
void DevServer::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    auto deadline = Clock::now() + stop_grace;
    for (;;) {
      // 0 means the child is still running. An error other than EINTR also ends the loop, as there
      // is then no child to wait for.
      pid_t r = ::waitpid(pid_, nullptr, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) break;
      if (Clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be ignored, so this wait may block; it collects the child so that no
        // zombie stays behind.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
  }
  if (!root_dir_.empty()) {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(root_dir_, ec);
    root_dir_.clear();
  }
}

}  // namespace api::testkit
