#pragma once
// Thread names and process-unique thread numbers, as log records label them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace base {

// A positive number unique to the calling thread within the process, assigned
// on first use (the first thread to ask gets 1).
std::uint64_t current_thread_number();

// Names the calling thread; the OS name is cut to its 15-byte limit, the
// full name is kept for labels.
void set_current_thread_name(std::string_view name);
std::optional<std::string> current_thread_name();

// A std::thread whose body runs with the given name set.
template <class F>
std::thread spawn_named(std::string name, F&& body) {
  return std::thread([name = std::move(name), body = std::forward<F>(body)]() mutable {
    set_current_thread_name(name);
    body();
  });
}

}  // namespace base
