#pragma once
// Waiting on a condition with a deadline instead of a fixed sleep.
#include <chrono>
#include <thread>

namespace testkit {

// Polls `ready` until it returns true or the timeout passes; the last answer.
template <class F>
bool wait_until(F&& ready, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return static_cast<bool>(ready());
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace testkit
