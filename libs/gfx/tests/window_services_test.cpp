// Keep-awake switching and the start-up trace.
#include <gtest/gtest.h>

#include <vector>

#include "gfx/window/services.hpp"

namespace gfx::window {
namespace window_services_test {

// At namespace scope because `record` is a plain function without captures. The test clears it
// before the first checked call.
std::vector<bool> calls;
void record(bool on) { calls.push_back(on); }

TEST(KeepAwake, OnlyChangesReachTheSystem) {
  set_keep_awake_call(record);
  calls.clear();
  set_keep_awake(false);  // nothing held: nothing to withdraw
  set_keep_awake(true);
  // A repeated request changes nothing, so `calls` gets a single `true` for these two lines.
  set_keep_awake(true);
  EXPECT_TRUE(keep_awake_held());
  set_keep_awake(false);
  set_keep_awake(true);
  set_keep_awake(false);
  EXPECT_EQ(calls, (std::vector<bool>{true, false, true, false}));
  // Takes `record` out again, so that later tests in this process do not append to `calls`.
  set_keep_awake_call(nullptr);
}

TEST(StartupTrace, DisabledPrintsNothingButRestartsTheInterval) {
  // Five seconds back, so the check below for less than one second passes only if the call moved
  // `mark` although printing is off.
  pacing::Instant mark = pacing::Clock::now() - std::chrono::seconds(5);
  testing::internal::CaptureStderr();
  startup_trace(false, "instance", mark);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_LT(pacing::Clock::now() - mark, std::chrono::seconds(1));

  mark = pacing::Clock::now() - std::chrono::milliseconds(1500);
  testing::internal::CaptureStderr();
  startup_trace(true, "device", mark);
  const std::string line = testing::internal::GetCapturedStderr();
  // The mark lies 1500 ms back and only the digits "15" are compared, which leaves up to 99 ms for
  // a slow run.
  EXPECT_EQ(line.rfind("gfx-startup: gpu device +15", 0), 0u) << line;
  EXPECT_EQ(line.substr(line.size() - 3), "ms\n") << line;
}

TEST(StartupTrace, ElapsedIsMillisecondsFromSecondsAndNanoseconds) {
  const pacing::Instant a{};
  EXPECT_FLOAT_EQ(elapsed_ms(a, a + std::chrono::nanoseconds(2'500'000'000)), 2500.0f);
  // An end before the start gives 0, not a negative time.
  EXPECT_FLOAT_EQ(elapsed_ms(a + std::chrono::seconds(1), a), 0.0f);
}

TEST(InstallApk, IsRefusedOffAndroid) {
  const auto r = install_apk("/tmp/app.apk");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "APK installs are only available on Android");
}

}  // namespace window_services_test
}  // namespace gfx::window
