#pragma once
// Thread names and process-unique thread numbers, as log records label them,
// and the one place named threads are created.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "base/result.hpp"

namespace base {

// A positive number unique to the calling thread within the process, assigned
// on first use (the first thread to ask gets 1).
std::uint64_t current_thread_number();

// Names the calling thread; the OS name is cut to its 15-byte limit, the
// full name is kept for labels.
void set_current_thread_name(std::string_view name);
std::optional<std::string> current_thread_name();

using ThreadBody = std::move_only_function<void()>;

// A std::thread whose body runs with the given name set. A thread the system
// refuses fails with the system's error text ("Resource temporarily unavailable").
Result<std::thread> spawn_named(std::string name, ThreadBody body);

// What creates a thread for spawn_named: the thread named `name` that runs
// `run` (which names itself), or the system's error.
using ThreadCreate =
    std::function<std::expected<std::thread, std::error_code>(std::string_view name, ThreadBody run)>;

// The system's way, which a replacement may hand on to.
std::expected<std::thread, std::error_code> create_system_thread(std::string_view name, ThreadBody run);

// Puts `create` in place of the thread creation for as long as it lives, so
// a test can make a start fail or watch a thread's end; its end puts back the
// creation it replaced, so overrides nest. End them in the reverse order.
class ThreadCreateOverride {
public:
  explicit ThreadCreateOverride(ThreadCreate create);
  ~ThreadCreateOverride();
  ThreadCreateOverride(const ThreadCreateOverride&) = delete;
  ThreadCreateOverride& operator=(const ThreadCreateOverride&) = delete;

private:
  std::shared_ptr<const ThreadCreate> replaced_;  // null: the system's
};

}  // namespace base
