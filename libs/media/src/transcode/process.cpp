/*
 * Starts child processes with posix_spawn, moves bytes through their pipes and reaps them.
 * Child::spawn makes the pipes and returns a Child that owns the process number and the parent's
 * pipe ends, with -1 for whatever it doesn't hold. From there a caller writes to stdin and waits,
 * or lets wait_with_output collect both outputs; if it stops halfway, the destructor ends and
 * reaps the process. The run functions wrap this sequence, and two string helpers at the end
 * repair UTF-8 and strip white space.
 */
#include "media/transcode/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <fmt/format.h>
#include <mutex>
#include <utility>

extern char** environ;

namespace media::transcode {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Leaves -1 behind, so a second call does nothing and can't close a number that now belongs to
// another file.
void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes into a pipe whose reader is gone must fail with EPIPE rather than
// end the program; children get the default disposition back.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

std::string ExitStatus::text() const {
  if (!exited) return fmt::format("signal: {}", code);
  if (code < 0) return fmt::format("exit code: {:#x}", static_cast<std::uint32_t>(code));
  return fmt::format("exit code: {}", code);
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // Ends the process held so far, which may block for about two seconds; overwriting pid_ first
    // would leave it running with nobody to reap it.
    terminate();
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
  }
  return *this;
}

Child::~Child() { terminate(); }

void Child::terminate() noexcept {
  close_all();
  if (pid_ < 0) return;
  auto reaped = [this] {
    int st = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &st, WNOHANG)) < 0 && errno == EINTR) {
    }
    return r != 0;  // reaped now, or no longer ours to wait for
  };
  // The number can't be reused until the child is reaped, so the signals below reach this child
  // and no other.
  if (!reaped()) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool gone = false;
    while (!(gone = reaped()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!gone) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
    }
  }
  pid_ = -1;
}

void Child::close_stdin() noexcept { close_fd(in_); }

void Child::close_all() noexcept {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

int Child::take_stderr() noexcept { return std::exchange(err_, -1); }

std::expected<Child, std::error_code> Child::spawn(const std::string& program, const std::vector<std::string>& args,
                                                    Stdio in, Stdio out, Stdio err) {
  ignore_sigpipe_once();
  // Slot 0 is the read end and slot 1 the write end. Starting at -1 lets close_pipes run at any
  // stage.
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  const Stdio modes[3] = {in, out, err};
  auto close_pipes = [&] {
    for (auto& p : pipes) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  for (int i = 0; i < 3; ++i) {
    // Close-on-exec keeps these descriptors out of children started at the same time, where a
    // stray write end would hold back end of file. The dup2 copies don't carry the flag, so the
    // child keeps its streams.
    if (modes[i] == Stdio::Pipe && ::pipe2(pipes[i], O_CLOEXEC) != 0) {
      auto ec = last_error();
      close_pipes();
      return std::unexpected(ec);
    }
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Pipe) {
      // The child's end: read end for stdin, write end for the outputs.
      posix_spawn_file_actions_adddup2(&fa, pipes[i][i == 0 ? 0 : 1], i);
    } else {
      posix_spawn_file_actions_addopen(&fa, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  // An ignored signal stays ignored across exec; without the reset the child would not be ended by
  // writing to a closed pipe.
  sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const bool search = program.find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ)
                        : ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_pipes();
    // The spawn functions return the error number and needn't set errno, so last_error wouldn't do
    // here.
    return std::unexpected(std::error_code(rc, std::generic_category()));
  }
  Child c;
  c.pid_ = pid;
  // Keeps the parent's end and closes the child's. If the parent held on to the write end of
  // stdout, its own reads would not reach end of file.
  if (in == Stdio::Pipe) {
    c.in_ = std::exchange(pipes[0][1], -1);
    close_fd(pipes[0][0]);
  }
  if (out == Stdio::Pipe) {
    c.out_ = std::exchange(pipes[1][0], -1);
    close_fd(pipes[1][1]);
  }
  if (err == Stdio::Pipe) {
    c.err_ = std::exchange(pipes[2][0], -1);
    close_fd(pipes[2][1]);
  }
  return c;
}

std::expected<void, std::error_code> Child::write_stdin(std::span<const std::uint8_t> bytes) {
  if (in_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<ExitStatus, std::error_code> Child::wait() {
  if (pid_ < 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int st = 0;
  for (;;) {
    if (::waitpid(pid_, &st, 0) >= 0) break;
    if (errno != EINTR) return std::unexpected(last_error());
  }
  // Forgets the number once reaped, since the system may give it to a new process that the
  // destructor would then signal.
  pid_ = -1;
  if (WIFEXITED(st)) return ExitStatus{true, WEXITSTATUS(st)};
  return ExitStatus{false, WIFSIGNALED(st) ? WTERMSIG(st) : 0};
}

std::expected<Child::Output, std::error_code> Child::wait_with_output() {
  close_stdin();
  Output o;
  char buf[16384];
  // Watches both pipes at once; reading one to its end first could deadlock with a child stuck on
  // the other, full one. End of file needs every holder of the write end to close it,
  // grandchildren included.
  while (out_ >= 0 || err_ >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      // If the first turn closed out_, it is -1 and can't match the second entry, which then still
      // goes to err_.
      int& fd = fds[i].fd == out_ ? out_ : err_;
      auto& sink = fds[i].fd == out_ ? o.out : o.err;
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        close_fd(fd);
        continue;
      }
      sink.insert(sink.end(), buf, buf + r);
    }
  }
  auto st = wait();
  if (!st) return std::unexpected(st.error());
  o.status = *st;
  return o;
}

std::expected<Child::Output, std::error_code> run_captured(const std::string& program,
                                                           const std::vector<std::string>& args) {
  auto c = Child::spawn(program, args, Stdio::Null, Stdio::Pipe, Stdio::Pipe);
  if (!c) return std::unexpected(c.error());
  return c->wait_with_output();
}

std::expected<Child::Output, std::error_code> run_captured(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const base::CancelToken& token) {
  auto c = Child::spawn(program, args, Stdio::Null, Stdio::Pipe, Stdio::Pipe);
  if (!c) return std::unexpected(c.error());
  // Signalled through a process handle, which can never reach another process
  // that took the number after this one was reaped.
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, c->pid(), 0));
  const auto terminate = [handle] {
    if (handle >= 0) (void)::syscall(SYS_pidfd_send_signal, handle, SIGTERM, nullptr, 0);
  };
  std::expected<Child::Output, std::error_code> out;
  {
    const auto hook = token.on_cancel(terminate);
    // Checked after the hook is in place: in the other order, a cancel between the two steps could
    // be lost.
    if (token.cancelled()) terminate();
    out = c->wait_with_output();
  }
  // The hook is gone by now; it uses the handle, so the handle must be closed after it.
  if (handle >= 0) ::close(handle);
  return out;
}

std::expected<ExitStatus, std::error_code> run_silent(const std::string& program, const std::vector<std::string>& args) {
  auto c = Child::spawn(program, args, Stdio::Null, Stdio::Null, Stdio::Null);
  if (!c) return std::unexpected(c.error());
  return c->wait();
}

std::string lossy_utf8(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  std::size_t i = 0;
  while (i < b.size()) {
    const std::uint8_t c = b[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // min is the smallest code point that needs this length, used below to refuse overlong forms.
    // A stray continuation byte matches no pattern and leaves len at 0.
    if ((c & 0xE0) == 0xC0) len = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000;
    bool ok = len != 0 && i + len <= b.size();
    // Keeps the payload bits of the first byte. For E2 82 AC the mask is 0x0F, which gives 2, then
    // 0x82, then 0x20AC.
    std::uint32_t cp = len ? c & (0x7F >> len) : 0;
    std::size_t k = 1;
    for (; ok && k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) {
        // k stops at the byte that broke the sequence, so that byte is read again as a new start:
        // E2 82 41 gives one U+FFFD and then A.
        ok = false;
        break;
      }
      cp = cp << 6 | (b[i + k] & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
      ok = false;
      // Skips just the first byte, so C0 80 gives two replacements.
      k = 1;
    }
    if (ok) {
      out.append(reinterpret_cast<const char*>(&b[i]), len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += std::max<std::size_t>(k, 1);
    }
  }
  return out;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  const auto a = s.find_first_not_of(ws);
  if (a == std::string_view::npos) return {};
  const auto z = s.find_last_not_of(ws);
  return std::string(s.substr(a, z - a + 1));
}

}  // namespace media::transcode
