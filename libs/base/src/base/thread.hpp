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
#include <utility>
#include <vector>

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

// Threads that share out one piece of work on the caller's data, all joined
// before the work is used: at join() or when the guard goes. A part the
// system gives no thread runs on the calling thread at once instead, so the
// work is done whole either way and a refusal ends nothing.
class ScopedThreads {
public:
  explicit ScopedThreads(std::string name) : name_(std::move(name)) {}
  ~ScopedThreads() { join(); }
  ScopedThreads(const ScopedThreads&) = delete;
  ScopedThreads& operator=(const ScopedThreads&) = delete;

  // Calls `part` once: on a thread of its own, or here when the system
  // refuses one (false then).
  template <class F>
  bool run(const F& part) {
    threads_.emplace_back();  // room first: a started thread is never dropped unjoined
    auto started = spawn_named(name_, [part]() mutable { part(); });
    if (started) {
      threads_.back() = std::move(*started);
      return true;
    }
    threads_.pop_back();
    part();
    return false;
  }

  void join() {
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

private:
  std::string name_;
  std::vector<std::thread> threads_;
};

}  // namespace base
