// Every application test process waits for its background calls before it
// exits: a request cut off by the exit leaves the TLS library's per-thread
// state behind, which the leak check reports.
#include <chrono>

#include <gtest/gtest.h>

#include "api/session/session.hpp"

namespace {

class SettleWorkers : public ::testing::Environment {
public:
  void TearDown() override {
    EXPECT_TRUE(api::detail::wait_for_workers(std::chrono::seconds(60))) << "a background call never ended";
  }
};

[[maybe_unused]] const auto* const settle = ::testing::AddGlobalTestEnvironment(new SettleWorkers);

}  // namespace
