#include "gfx/tui/terminal.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "gfx/tui/decode.hpp"
#include "gfx/tui/grid.hpp"
#include "gfx/tui/write.hpp"

namespace gfx::tui {

namespace {

std::string os_error(int err) { return std::strerror(err); }

// A termination signal caught during the run; the loop ends at its next poll
// so that the terminal is restored before the signal takes its usual course.
volatile sig_atomic_t stop_signal = 0;

extern "C" void note_stop_signal(int sig) { stop_signal = sig; }

constexpr int stop_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// A resized terminal wakes the loop, which reads the new size in its next frame.
volatile sig_atomic_t resize_wake_fd = -1;

extern "C" void note_resize(int) {
  const int saved = errno;
  if (const int fd = resize_wake_fd; fd >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
  errno = saved;
}

TermResult<bool> stopped() {
  return std::unexpected(fmt::format("ended by signal {}", static_cast<int>(stop_signal)));
}

// Bytes read but not yet decoded, and the next input from them.
class InputQueue {
public:
  explicit InputQueue(Terminal& term) : term_(term) {}

  // The next input, or none when nothing arrived within `wait`.
  TermResult<std::optional<Decoded>> next(std::chrono::milliseconds wait) {
    for (;;) {
      if (!pending_.empty()) {
        const Decoded d = decode_input(pending_, false);
        if (d.kind != Decoded::Kind::Incomplete) return take(d);
        // A cut sequence: give the rest a moment to arrive.
        wait = input_wait;
      }
      auto ready = term_.poll(wait);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) {
        if (pending_.empty()) return std::optional<Decoded>{};
        return take(decode_input(pending_, true));
      }
      auto bytes = term_.read();
      if (!bytes) return std::unexpected(bytes.error());
      pending_ += *bytes;
    }
  }

private:
  std::optional<Decoded> take(const Decoded& d) {
    pending_.erase(0, d.used);
    return d;
  }

  Terminal& term_;
  std::string pending_;
};

// A terminal names the cell under the pointer. The pointer stands on the
// middle of the cell's row, so a click hits what is drawn on that row also
// where a box starts half-way down it (the half-row gaps between list rows):
// text is drawn on the row its top falls in. Columns keep the cell's left
// edge, where a click on a character puts the caret before it.
input::InputEvent on_row_middle(const input::InputEvent& e) { return e.translated(0, 0.5f); }

struct Previous {
  CellGrid cells;
  scene::SceneHandle scene;
  std::uint32_t cols = 0, rows = 0;
};

}  // namespace

namespace {

// How long the next gathering of input may wait: a short while after a frame
// that changed (animations go on), else until the application's wake time
// on the frame clock, or for ever.
std::chrono::milliseconds next_wait(bool changed, const std::vector<input::WindowRequest>& requests,
                                    const base::FrameClock& clock) {
  if (changed) return input_wait;
  std::optional<base::Instant> wake;
  for (const auto& r : requests)
    if (r.kind == input::WindowRequest::WakeAt) wake = r.time;
  if (!wake) return wait_forever;
  const auto left = clock.time_point(*wake) - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::milliseconds{0};
  // Rounded up, so the frame never comes before the time it was asked for.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

}  // namespace

std::expected<void, Error> present(Terminal& term, const FrameStep& step, base::FrameClock clock) {
  const std::shared_ptr<const input::LoopWake> waker = term.waker();
  std::optional<Previous> previous;
  InputQueue queue(term);
  std::chrono::milliseconds wait = input_wait;
  for (;;) {
    input::FrameInput in;
    while (in.events.size() < max_frame_events) {
      auto d = queue.next(in.events.empty() ? wait : std::chrono::milliseconds{0});
      if (!d) return std::unexpected(terminal_error(d.error()));
      if (!*d) break;
      if ((*d)->kind == Decoded::Kind::CtrlC) return {};
      if ((*d)->event) in.events.push_back(on_row_middle(*(*d)->event));
    }
    auto size = term.size();
    if (!size) return std::unexpected(terminal_error(size.error()));
    const auto [cols, rows] = *size;
    in.size = {static_cast<float>(cols), static_cast<float>(rows)};
    in.time = clock.now();
    in.cell_size.reset();
    in.focused = true;
    in.handle = waker;
    const bool had_input = !in.events.empty();
    scene::SceneHandle scene = step(in);
    if (!scene) return {};
    const bool same = previous && previous->scene == scene;
    wait = next_wait(!same || had_input, in.requests, clock);
    // The same scene at another height still needs the new rows written.
    if (same && previous->cols == cols && previous->rows == rows) continue;
    CellGrid cells = render_cells(*scene, cols, rows);
    const auto dirty = dirty_cells(previous ? &previous->cells : nullptr, previous ? previous->cols : 0, cells, cols);
    const std::string bytes = write_cells(cells, cols, dirty);
    if (!bytes.empty()) {
      if (auto w = term.write(bytes); !w) return std::unexpected(terminal_error(w.error()));
      if (auto f = term.flush(); !f) return std::unexpected(terminal_error(f.error()));
    }
    previous = Previous{std::move(cells), std::move(scene), cols, rows};
  }
}

// Wakes the loop through an event counter that its input wait watches.
class TtyTerminal::FdWaker final : public input::LoopWake {
public:
  FdWaker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~FdWaker() override { close(); }
  void wake() const override {
    const std::lock_guard held(lock_);
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
  // Waking after the terminal is gone does nothing.
  void close() {
    const std::lock_guard held(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  [[nodiscard]] int fd() const { return fd_; }
  void drain() const {
    std::uint64_t n = 0;
    if (fd_ >= 0) (void)!::read(fd_, &n, sizeof n);
  }

private:
  mutable std::mutex lock_;
  int fd_;
};

TtyTerminal::TtyTerminal(int in_fd, int out_fd)
    : in_(in_fd), out_(out_fd), waker_(std::make_shared<FdWaker>()) {}

TtyTerminal::~TtyTerminal() { waker_->close(); }

std::shared_ptr<const input::LoopWake> TtyTerminal::waker() {
  if (waker_->fd() < 0) return nullptr;
  return waker_;
}

int TtyTerminal::wake_fd() const { return waker_->fd(); }

struct TtyTerminal::Saved {
  termios attrs{};
};

TermResult<bool> TtyTerminal::poll(std::chrono::milliseconds timeout) {
  pollfd p[2] = {{in_, POLLIN, 0}, {waker_->fd(), POLLIN, 0}};
  const int ms = timeout >= std::chrono::milliseconds(INT_MAX) ? -1 : static_cast<int>(timeout.count());
  for (;;) {
    if (stop_signal != 0) return stopped();
    const int r = ::poll(p, p[1].fd >= 0 ? 2 : 1, ms);
    // A resize or another signal: the caller runs a frame, which reads the size again.
    if (r < 0 && errno == EINTR) return false;
    if (r < 0) return std::unexpected(os_error(errno));
    if (r > 0 && (p[0].revents & (POLLERR | POLLNVAL))) return std::unexpected(std::string("terminal input closed"));
    if ((p[1].revents & POLLIN) != 0) waker_->drain();
    return (p[0].revents & (POLLIN | POLLHUP)) != 0;
  }
}

TermResult<std::string> TtyTerminal::read() {
  // Large reads keep a big paste to a few passes over the pending bytes.
  std::string buf(65536, '\0');
  for (;;) {
    const ssize_t n = ::read(in_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error(errno));
    if (n == 0) return std::unexpected(std::string("terminal input closed"));
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }
}

TermResult<std::pair<std::uint16_t, std::uint16_t>> TtyTerminal::size() {
  winsize ws{};
  if (::ioctl(out_, TIOCGWINSZ, &ws) != 0) return std::unexpected(os_error(errno));
  return std::pair{ws.ws_col, ws.ws_row};
}

TermResult<void> TtyTerminal::write(std::string_view bytes) {
  buffer_.append(bytes);
  return {};
}

TermResult<void> TtyTerminal::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(out_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      buffer_.erase(0, done);
      return std::unexpected(os_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return {};
}

TermResult<void> TtyTerminal::raw_mode_on() {
  if (raw_) return {};
  auto saved = std::make_shared<Saved>();
  if (::tcgetattr(in_, &saved->attrs) != 0) return std::unexpected(os_error(errno));
  termios raw = saved->attrs;
  ::cfmakeraw(&raw);
  if (::tcsetattr(in_, TCSAFLUSH, &raw) != 0) return std::unexpected(os_error(errno));
  saved_ = std::move(saved);
  raw_ = true;
  return {};
}

TermResult<void> TtyTerminal::raw_mode_off() {
  if (!raw_) return {};
  raw_ = false;
  if (::tcsetattr(in_, TCSAFLUSH, &saved_->attrs) != 0) return std::unexpected(os_error(errno));
  return {};
}

namespace {

constexpr std::string_view mouse_on = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view mouse_off = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

}  // namespace

std::expected<void, Error> run_step(const FrameStep& step) {
  TtyTerminal term(STDIN_FILENO, STDOUT_FILENO);
  // Without SA_RESTART, so that a signal also cuts the input wait short.
  struct sigaction catcher {};
  catcher.sa_handler = note_stop_signal;
  sigemptyset(&catcher.sa_mask);
  struct sigaction previous[std::size(stop_signals)] {};
  stop_signal = 0;
  bool caught[std::size(stop_signals)] = {};
  for (std::size_t i = 0; i < std::size(stop_signals); ++i) {
    // A signal the caller ignores (nohup) stays ignored.
    if (::sigaction(stop_signals[i], nullptr, &previous[i]) != 0 || previous[i].sa_handler == SIG_IGN) continue;
    caught[i] = ::sigaction(stop_signals[i], &catcher, nullptr) == 0;
  }
  // A resize wakes the loop as a worker's wake does.
  resize_wake_fd = term.wake_fd();
  struct sigaction resize {};
  resize.sa_handler = note_resize;
  resize.sa_flags = SA_RESTART;
  sigemptyset(&resize.sa_mask);
  struct sigaction previous_resize {};
  const bool resize_caught = ::sigaction(SIGWINCH, &resize, &previous_resize) == 0;
  auto release_signals = [&] {
    for (std::size_t i = 0; i < std::size(stop_signals); ++i)
      if (caught[i]) ::sigaction(stop_signals[i], &previous[i], nullptr);
    if (resize_caught) ::sigaction(SIGWINCH, &previous_resize, nullptr);
    resize_wake_fd = -1;
  };
  auto setup = [&]() -> TermResult<void> {
    if (auto r = term.raw_mode_on(); !r) return r;
    for (std::string_view cmd : {std::string_view("\x1b[?1049h"), mouse_on, std::string_view("\x1b[?2004h"),
                                 std::string_view("\x1b[?25l")})
      if (auto r = term.write(cmd); !r) return r;
    return term.flush();
  };
  if (auto r = setup(); !r) {
    (void)term.raw_mode_off();
    release_signals();
    return std::unexpected(terminal_error(r.error()));
  }
  auto result = present(term, step);
  auto restore = [&]() -> TermResult<void> {
    for (std::string_view cmd : {std::string_view("\x1b[0m"), std::string_view("\x1b[?25h"),
                                 std::string_view("\x1b[?2004l"), mouse_off, std::string_view("\x1b[?1049l")})
      if (auto r = term.write(cmd); !r) return r;
    return term.flush();
  };
  (void)restore();
  (void)term.raw_mode_off();
  release_signals();
  // The terminal is back as it was: now the signal ends the process as it
  // would have without us (or runs whatever handler was there before).
  if (const int sig = stop_signal; sig != 0) {
    stop_signal = 0;
    ::raise(sig);
  }
  return result;
}

}  // namespace gfx::tui
