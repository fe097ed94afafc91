#pragma once
// Child processes of a test: started with posix_spawn (never through a shell)
// in their own process group, their output kept in files, and stopped with
// everything they started when the guard goes.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace testkit {

using namespace std::chrono_literals;

struct SpawnOptions {
  std::vector<std::pair<std::string, std::string>> env;  // set on top of this process's environment; the last of a name wins
  std::vector<std::string> unset_env;                     // removed from it
  std::optional<std::string> stdin_text;                  // fed on standard input; else /dev/null
  std::optional<std::string> cwd;
  // Further descriptors of the child, each opened for writing on a file.
  std::vector<std::pair<int, std::string>> output_files;
};

// A running child. Destroying it (or stop) sends SIGTERM to its process
// group, then SIGKILL after the grace period, and reaps it.
class Child {
public:
  static base::Result<Child> spawn(std::vector<std::string> argv, const SpawnOptions& options = {});

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // True while the child has not ended (reaps it when it has).
  bool running();
  // The exit status once the child ended within the timeout: the exit code,
  // or 128 + the signal number.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  // Ends the child (and its process group) and returns its status.
  int stop(std::chrono::milliseconds grace = 3s);
  // Sends a signal to the child alone.
  void signal(int sig) const;

  // What the child wrote so far.
  [[nodiscard]] std::string out() const;
  [[nodiscard]] std::string err() const;

private:
  Child() = default;
  void release();

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string dir_;  // holds stdin, stdout and stderr files
};

struct RunResult {
  int status = -1;  // exit code, or 128 + signal
  std::string out, err;
};

// Runs a program to its end. Fails when it cannot start or outlives the
// timeout (it is then killed).
base::Result<RunResult> run(std::vector<std::string> argv, std::chrono::milliseconds timeout = 30s,
                            const SpawnOptions& options = {});

// The absolute path of a program on PATH, or an error naming the missing tool.
base::Result<std::string> tool(std::string_view name);

// The running test binary.
std::string self_exe();

// A fresh private folder under TMPDIR (or /tmp), removed with its contents
// when the guard goes.
class TempDir {
public:
  static base::Result<TempDir> create(std::string_view prefix = "zuvfe-test");
  TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::string& path() const { return path_; }

private:
  TempDir() = default;
  std::string path_;
};

// CPU time (user + system) a process has used so far, from /proc.
base::Result<std::chrono::microseconds> cpu_time(pid_t pid);

}  // namespace testkit
