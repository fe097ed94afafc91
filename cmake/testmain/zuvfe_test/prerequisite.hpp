// For tests that need a tool, font or fixture that the bootstrap installs.
//
//   if (!have_tmux) ZUVFE_MISSING_PREREQUISITE() << "tmux is not installed";
//
// A missing prerequisite fails the test with that text, so a machine with a
// broken bootstrap cannot pass by running half the suite. A person running one
// test by hand on an incomplete machine may set ZUVFE_ALLOW_SKIP=1 to have it
// skipped instead; the test command (tools/test.sh, CI) clears that switch.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace zuvfe_test {

inline bool skips_allowed() {
  const char* v = std::getenv("ZUVFE_ALLOW_SKIP");
  return v != nullptr && std::string_view(v) == "1";
}

inline ::testing::TestPartResult::Type missing_prerequisite_result() {
  return skips_allowed() ? ::testing::TestPartResult::kSkip : ::testing::TestPartResult::kFatalFailure;
}

}  // namespace zuvfe_test

// Like GTEST_SKIP(): returns from the current function; stream the reason into it.
#define ZUVFE_MISSING_PREREQUISITE()                                                                     \
  return ::testing::internal::AssertHelper(::zuvfe_test::missing_prerequisite_result(), __FILE__, __LINE__, \
                                           "missing prerequisite") = ::testing::Message()
