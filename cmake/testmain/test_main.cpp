// Entry point of every GoogleTest binary. Sets the environment the build
// configured (source, build and asset folders, per-component settings) so a
// test binary behaves the same under ctest and when run by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

// Written per test binary by the build (see zuvfe_test).
extern const char* const zuvfe_test_env;

int main(int argc, char** argv) {
  std::string_view env = zuvfe_test_env;
  while (!env.empty()) {
    const std::size_t end = env.find('|');
    const std::string_view entry = env.substr(0, end);
    const std::size_t eq = entry.find('=');
    if (eq != std::string_view::npos) {
      setenv(std::string(entry.substr(0, eq)).c_str(), std::string(entry.substr(eq + 1)).c_str(), 1);
    }
    if (end == std::string_view::npos) break;
    env.remove_prefix(end + 1);
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
