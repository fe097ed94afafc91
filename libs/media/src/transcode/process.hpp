#pragma once
// Child processes started from an argument vector (never through a shell),
// with each standard stream connected to nothing or to a pipe.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/cancel.hpp"

namespace media::transcode {

enum class Stdio { Null, Pipe };

struct ExitStatus {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit code, or the signal number
  [[nodiscard]] bool success() const noexcept { return exited && code == 0; }
  // "exit code: 1" (negative codes as 0x-hex), "signal: 9".
  [[nodiscard]] std::string text() const;
};

class Child {
public:
  Child() = default;
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Ends a child that is still running (see terminate) and reaps it.
  ~Child();

  // Starts `program` (searched in PATH when it holds no "/") with `args` after argv[0].
  static std::expected<Child, std::error_code> spawn(const std::string& program, const std::vector<std::string>& args,
                                                     Stdio in, Stdio out, Stdio err);

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  [[nodiscard]] int stdin_fd() const noexcept { return in_; }
  [[nodiscard]] int stdout_fd() const noexcept { return out_; }
  // Hands the error pipe over to the caller (-1 when there is none).
  int take_stderr() noexcept;

  // Writes all bytes to standard input.
  std::expected<void, std::error_code> write_stdin(std::span<const std::uint8_t> bytes);
  void close_stdin() noexcept;
  void close_all() noexcept;
  // Closes the pipes; a child still running gets SIGTERM, then SIGKILL after
  // two seconds, and is reaped either way.
  void terminate() noexcept;

  std::expected<ExitStatus, std::error_code> wait();
  struct Output {
    ExitStatus status;
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> err;
  };
  // Closes stdin, reads stdout and stderr to the end, then waits.
  std::expected<Output, std::error_code> wait_with_output();

private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
};

// Standard input from nothing, both outputs captured, exit awaited.
std::expected<Child::Output, std::error_code> run_captured(const std::string& program,
                                                           const std::vector<std::string>& args);
// The same, with the child ended (SIGTERM) as soon as `token` is cancelled.
std::expected<Child::Output, std::error_code> run_captured(const std::string& program,
                                                           const std::vector<std::string>& args,
                                                           const base::CancelToken& token);
// All three streams connected to nothing, exit awaited.
std::expected<ExitStatus, std::error_code> run_silent(const std::string& program, const std::vector<std::string>& args);

// UTF-8 with invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);
// The text without leading and trailing white space.
std::string trim(std::string_view s);

}  // namespace media::transcode
