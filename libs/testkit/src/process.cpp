/*
 * Starts programs with posix_spawn, keeps their standard streams in files under a temporary
 * folder, and reaps them. Child::spawn prepares the folder, the environment and the process group;
 * running polls waitpid and records the status, wait_for repeats running, and stop goes from
 * SIGTERM to SIGKILL. A process can be reaped only once, so status_ is stored at that moment and
 * later calls look at it first. run joins these steps into one call, while TempDir, tool and
 * cpu_time stand beside them.
 */
#include "testkit/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testkit/wait.hpp"

extern char** environ;

namespace testkit {

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Follows the shell's convention: an exit with 3 gives 3, death by SIGKILL (9) gives 128 + 9 =
// 137.
int status_code(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

std::string temp_root() {
  const char* t = std::getenv("TMPDIR");
  return t != nullptr && *t != '\0' ? t : "/tmp";
}

base::Result<std::string> make_temp_dir(std::string_view prefix) {
  std::string tmpl = fmt::format("{}/{}-XXXXXX", temp_root(), prefix);
  // mkdtemp replaces the six X in place, so tmpl must be writable and afterwards holds the real
  // path.
  if (::mkdtemp(tmpl.data()) == nullptr) return base::fail("temp folder: {}", base::errno_text(errno));
  return tmpl;
}

}  // namespace

base::Result<Child> Child::spawn(std::vector<std::string> argv, const SpawnOptions& options) {
  if (argv.empty()) return base::fail("spawn: no program");
  auto dir = make_temp_dir("zuvfe-child");
  if (!dir) return std::unexpected(dir.error());
  Child c;
  c.dir_ = *dir;
  const std::string in_path = c.dir_ + "/stdin", out_path = c.dir_ + "/stdout", err_path = c.dir_ + "/stderr";
  {
    // Created even when there is no text, because the child opens it for reading; an empty file
    // gives end of file at once.
    std::ofstream in(in_path, std::ios::binary);
    if (options.stdin_text) in << *options.stdin_text;
  }
  // Environment: ours, with the changes applied.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : options.unset_env) drop = drop || name == u;
    // Names about to be set are dropped too, so the child does not get the inherited value beside
    // the new one.
    for (const auto& [k, v] : options.env) drop = drop || name == k;
    if (!drop) env.emplace_back(entry);
  }
  // A later setting of the same name wins.
  for (std::size_t i = 0; i < options.env.size(); ++i) {
    bool later = false;
    // With A=1, B=2, A=3 the entry at index 0 finds a later A and is skipped, which leaves B=2 and
    // A=3.
    for (std::size_t j = i + 1; j < options.env.size(); ++j) later = later || options.env[j].first == options.env[i].first;
    if (!later) env.push_back(options.env[i].first + "=" + options.env[i].second);
  }
  std::vector<char*> envp, args;
  // The pointers lead into the strings of env and argv, so neither vector may change until the
  // spawn call has returned.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  for (const auto& [fd, path] : options.output_files)
    posix_spawn_file_actions_addopen(&fa, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so relative paths in output_files are opened
  // from this process's working folder, before the change to cwd.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&fa, options.cwd->c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child the leader of a new group whose id is its own pid, which is why kill
  // with -pid_ reaches the whole group.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  // Blocked and ignored signals are inherited across exec. The empty mask and the default actions
  // below let the SIGTERM from stop take effect unless the program itself handles it.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const bool has_slash = argv[0].find('/') != std::string::npos;
  const int rc = has_slash ? ::posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp.data())
                           : ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number rather than setting errno. Clearing dir_ leaves the
  // destructor of c nothing to remove.
  if (rc != 0) {
    std::filesystem::remove_all(c.dir_);
    c.dir_.clear();
    return base::fail("spawn {}: {}", argv[0], base::errno_text(rc));
  }
  c.pid_ = pid;
  return c;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_), dir_(std::exchange(other.dir_, {})) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    status_ = other.status_;
    dir_ = std::exchange(other.dir_, {});
  }
  return *this;
}

Child::~Child() { release(); }

void Child::release() {
  // The child goes first, since it may still be writing into the folder removed below.
  if (pid_ > 0) stop();
  pid_ = -1;
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

bool Child::running() {
  // A stored status means the child is already reaped, and a second waitpid on its pid would fail.
  if (pid_ <= 0 || status_) return false;
  int st = 0;
  const pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = status_code(st);
    // Whatever it left running in its group goes with it.
    ::kill(-pid_, SIGKILL);
    return false;
  }
  // 0 means it still runs. An error (-1) counts as not running and leaves status_ empty.
  return r == 0;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
  // The condition itself stores status_ through running, so after a timeout the returned value is
  // still empty.
  wait_until([&] { return !running(); }, timeout, std::chrono::milliseconds(5));
  return status_;
}

void Child::signal(int sig) const {
  // After reaping, the pid could belong to another process, so nothing is sent once a status is
  // stored.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

int Child::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  if (!running()) return status_.value_or(-1);
  ::kill(-pid_, SIGTERM);
  // No status within the grace period leads to SIGKILL, which a process cannot catch or ignore, so
  // the blocking waitpid then collects the end.
  if (!wait_for(grace)) {
    ::kill(-pid_, SIGKILL);
    int st = 0;
    if (::waitpid(pid_, &st, 0) == pid_) status_ = status_code(st);
  }
  ::kill(-pid_, SIGKILL);
  return status_.value_or(-1);
}

std::string Child::out() const { return dir_.empty() ? std::string() : read_file(dir_ + "/stdout"); }
std::string Child::err() const { return dir_.empty() ? std::string() : read_file(dir_ + "/stderr"); }

base::Result<RunResult> run(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                            const SpawnOptions& options) {
  // Kept aside because argv is moved into spawn, while the timeout message still needs the name.
  const std::string name = argv.empty() ? std::string() : argv[0];
  auto child = Child::spawn(std::move(argv), options);
  if (!child) return std::unexpected(child.error());
  const auto st = child->wait_for(timeout);
  RunResult r;
  // Read before stop, so a timeout message shows what the child had written up to then.
  r.out = child->out();
  r.err = child->err();
  if (!st) {
    child->stop();
    return base::fail("{} did not finish within {} ms; stderr: {}", name, timeout.count(), r.err);
  }
  r.status = *st;
  return r;
}

base::Result<std::string> tool(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    if (::access(std::string(name).c_str(), X_OK) == 0) return std::string(name);
    return base::fail("tool not installed: {}", name);
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const auto end = dirs.find(':');
    const std::string_view d = dirs.substr(0, end);
    // Empty entries, which a shell takes as the current folder, are skipped.
    if (!d.empty()) {
      const std::string candidate = fmt::format("{}/{}", d, name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (end == std::string_view::npos) break;
    dirs.remove_prefix(end + 1);
  }
  return base::fail("tool not installed: {} (run ./tools/bootstrap.sh)", name);
}

std::string self_exe() {
  // With an error code the call does not throw; a failure gives an empty string.
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

base::Result<TempDir> TempDir::create(std::string_view prefix) {
  auto dir = make_temp_dir(prefix);
  if (!dir) return std::unexpected(dir.error());
  TempDir t;
  t.path_ = *dir;
  return t;
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    this->~TempDir();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

base::Result<std::chrono::microseconds> cpu_time(pid_t pid) {
  const std::string stat = read_file(fmt::format("/proc/{}/stat", pid));
  // The name in parentheses may itself contain spaces or ")", so parsing starts at the last ")".
  // Adding 2 also skips the space after it, which puts the state field first.
  const auto close = stat.rfind(')');
  if (stat.empty() || close == std::string::npos) return base::fail("no such process: {}", pid);
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  long long utime = 0, stime = 0;
  // Fields after the name: state is 3rd overall; utime 14th, stime 15th.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atoll(f.c_str());
    if (i == 15) stime = std::atoll(f.c_str());
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  // At 100 ticks per second, 250 ticks give 250 * 1000000 / 100 = 2500000 microseconds.
  return std::chrono::microseconds((utime + stime) * 1000000 / (ticks > 0 ? ticks : 100));
}

}  // namespace testkit
