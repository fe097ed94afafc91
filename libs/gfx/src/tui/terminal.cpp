#include "gfx/tui/terminal.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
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

std::expected<void, Error> present(Terminal& term, const FrameStep& step, base::FrameClock clock) {
  std::optional<Previous> previous;
  InputQueue queue(term);
  for (;;) {
    // The frame's window requests (wake times among them) have no effect
    // here, and no waker is handed out: the frame step runs at least every
    // 33 ms, which takes the workers' results.
    input::FrameInput in;
    while (in.events.size() < max_frame_events) {
      auto d = queue.next(in.events.empty() ? input_wait : std::chrono::milliseconds{0});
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
    scene::SceneHandle scene = step(in);
    if (!scene) return {};
    const bool same = previous && previous->scene == scene;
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

TtyTerminal::TtyTerminal(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}

TtyTerminal::~TtyTerminal() = default;

struct TtyTerminal::Saved {
  termios attrs{};
};

TermResult<bool> TtyTerminal::poll(std::chrono::milliseconds timeout) {
  pollfd p{in_, POLLIN, 0};
  if (stop_signal != 0) return stopped();
  const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(timeout.count(), INT_MAX)));
  // A termination signal: the caller runs a frame, and the next poll ends the loop.
  if (r < 0 && errno == EINTR) return false;
  if (r < 0) return std::unexpected(os_error(errno));
  if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return std::unexpected(std::string("terminal input closed"));
  return (p.revents & (POLLIN | POLLHUP)) != 0;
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
  auto release_signals = [&] {
    for (std::size_t i = 0; i < std::size(stop_signals); ++i)
      if (caught[i]) ::sigaction(stop_signals[i], &previous[i], nullptr);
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
