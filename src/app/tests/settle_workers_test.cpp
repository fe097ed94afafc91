// Every application test process waits for its background calls before it
// exits: a request cut off by the exit leaves the TLS library's per-thread
// state behind, which the leak check reports.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "api/session/session.hpp"

namespace settle_workers_test {

namespace {

class SettleWorkers : public ::testing::Environment {
public:
  void TearDown() override {
    EXPECT_TRUE(api::detail::wait_for_workers(std::chrono::seconds(60))) << "a background call never ended";
  }
};

[[maybe_unused]] const auto* const settle = ::testing::AddGlobalTestEnvironment(new SettleWorkers);

// What a worker's thread keeps for itself (as the TLS library does) is let go
// only as the thread ends, after its body returned; the wait covers that too.
std::atomic<int> released{0};
struct PerThread {
  ~PerThread() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a slow release
    released.fetch_add(1);
  }
};
thread_local PerThread per_thread;

TEST(Workers, TheWaitEndsOnceTheirThreadsHaveLetGoOfTheirState) {
  const api::EventSender events = api::EventChannel::make(api::event_capacity);
  for (int i = 0; i < 3; ++i)
    api::detail::start_worker(events, [] {
      [[maybe_unused]] auto* touch = &per_thread;
      return std::optional<app::AppEvent>{};
    });
  ASSERT_TRUE(api::detail::wait_for_workers(std::chrono::seconds(60)));
  EXPECT_EQ(released.load(), 3);
}

}  // namespace
}  // namespace settle_workers_test
