#pragma once
// The terminal the front end draws into, and the frame loop over it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/frame_clock.hpp"
#include "gfx/error.hpp"
#include "gfx/input/input.hpp"
#include "gfx/scene/scene.hpp"

namespace gfx::tui {

template <class T>
using TermResult = std::expected<T, std::string>;  // the failing operation's own text

// What the loop needs of a terminal. Output is buffered until flush.
class Terminal {
public:
  virtual ~Terminal() = default;
  // True when input is ready within the timeout; false also when a signal
  // cut the wait short.
  virtual TermResult<bool> poll(std::chrono::milliseconds timeout) = 0;
  // The bytes that are ready (at least one after a successful poll).
  virtual TermResult<std::string> read() = 0;
  // Columns and rows.
  virtual TermResult<std::pair<std::uint16_t, std::uint16_t>> size() = 0;
  virtual TermResult<void> write(std::string_view bytes) = 0;
  virtual TermResult<void> flush() = 0;
};

// The frame step: the scene to show, or null when the application quits.
using FrameStep = std::function<scene::SceneHandle(input::FrameInput&)>;

// Each frame waits at most this for input before it steps, so the
// application's tick runs at least about 30 times a second.
inline constexpr std::chrono::milliseconds input_wait{33};
inline constexpr std::size_t max_frame_events = 65;

// A terminal error as the graphics library's run error.
inline Error terminal_error(std::string text) { return Error{Error::Terminal{std::move(text)}}; }

// Runs frames until Ctrl+C or until the frame step returns no scene (both
// success), or until a terminal operation fails. Each frame step gets the
// time on `clock` (by default counted from the call).
std::expected<void, Error> present(Terminal& term, const FrameStep& step, base::FrameClock clock = base::FrameClock{});

// The process's controlling terminal on standard input and output.
class TtyTerminal final : public Terminal {
public:
  TtyTerminal(int in_fd, int out_fd);
  ~TtyTerminal() override;
  TtyTerminal(const TtyTerminal&) = delete;
  TtyTerminal& operator=(const TtyTerminal&) = delete;
  TermResult<bool> poll(std::chrono::milliseconds timeout) override;
  TermResult<std::string> read() override;
  TermResult<std::pair<std::uint16_t, std::uint16_t>> size() override;
  TermResult<void> write(std::string_view bytes) override;
  TermResult<void> flush() override;

  TermResult<void> raw_mode_on();
  TermResult<void> raw_mode_off();

private:
  int in_, out_;
  std::string buffer_;
  bool raw_ = false;
  struct Saved;
  std::shared_ptr<Saved> saved_;
};

// Prepares the terminal, runs the loop with `step`, restores the terminal
// whatever the loop returned, and gives back the loop's result.
std::expected<void, Error> run_step(const FrameStep& step);

}  // namespace gfx::tui
