#include "base/thread.hpp"

#include <pthread.h>

#include <atomic>

namespace base {
namespace {
std::atomic<std::uint64_t> g_next_number{1};
thread_local std::uint64_t t_number = 0;
thread_local std::optional<std::string> t_name;
}  // namespace

std::uint64_t current_thread_number() {
  if (t_number == 0) t_number = g_next_number.fetch_add(1, std::memory_order_relaxed);
  return t_number;
}

void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  std::string os(name.substr(0, 15));
  pthread_setname_np(pthread_self(), os.c_str());
}

std::optional<std::string> current_thread_name() { return t_name; }

}  // namespace base
