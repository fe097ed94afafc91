/*
 * Creates named threads and keeps each thread's number and name in thread-local storage.
 * spawn_named() wraps the body so that the new thread names itself first, then hands it to the
 * override in g_create or to the system.
 */
#include "base/thread.hpp"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace base {
namespace {
std::atomic<std::uint64_t> g_next_number{1};
thread_local std::uint64_t t_number = 0;
thread_local std::optional<std::string> t_name;

std::mutex g_create_lock;
std::shared_ptr<const ThreadCreate> g_create;  // null: the system's
}  // namespace

std::uint64_t current_thread_number() {
  // 0 marks a thread without a number, which is why the counter starts at 1.
  if (t_number == 0) t_number = g_next_number.fetch_add(1, std::memory_order_relaxed);
  return t_number;
}

void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  // 15 bytes plus the terminating null fill the 16-byte limit of Linux.
  std::string os(name.substr(0, 15));
  pthread_setname_np(pthread_self(), os.c_str());
}

std::optional<std::string> current_thread_name() { return t_name; }

std::expected<std::thread, std::error_code> create_system_thread(std::string_view, ThreadBody run) {
  try {
    return std::thread(std::move(run));
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  }
}

Result<std::thread> spawn_named(std::string name, ThreadBody body) {
  std::shared_ptr<const ThreadCreate> create;
  {
    // The shared pointer is copied so that the creator runs without the lock and outlives an
    // override that ends meanwhile.
    const std::lock_guard held(g_create_lock);
    create = g_create;
  }
  // Views `name`, so the lambda below copies the string instead of moving it.
  const std::string_view label = name;
  ThreadBody run = [name, body = std::move(body)]() mutable {
    set_current_thread_name(name);
    body();
  };
  auto made = create ? (*create)(label, std::move(run)) : create_system_thread(label, std::move(run));
  if (!made) return std::unexpected(Error(made.error().message()));
  return std::move(*made);
}

ThreadCreateOverride::ThreadCreateOverride(ThreadCreate create) {
  auto made = std::make_shared<const ThreadCreate>(std::move(create));
  const std::lock_guard held(g_create_lock);
  replaced_ = std::exchange(g_create, std::move(made));
}

ThreadCreateOverride::~ThreadCreateOverride() {
  const std::lock_guard held(g_create_lock);
  g_create = std::move(replaced_);
}

}  // namespace base
