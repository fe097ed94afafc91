// Entry point of every GoogleTest binary. Sets the environment the build
// configured (source, build and asset folders, per-component settings) so a
// test binary behaves the same under ctest and when run by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// Written per test binary by the build (see zuvfe_test).
extern const char* const zuvfe_test_env;
// The build tree, relative to the folder the binary lies in.
extern const char* const zuvfe_test_tree;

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
  // The tree this binary lies in, not the one it was built in: a copy of the
  // tree runs its own helper programs, not the original's.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "cannot find the test binary's build tree: /proc/self/exe: %s\n", ec.message().c_str());
  } else {
    std::string tree = (self.parent_path() / zuvfe_test_tree).lexically_normal().string();
    if (tree.size() > 1 && tree.back() == '/') tree.pop_back();
    setenv("ZUVFE_BUILD_DIR", tree.c_str(), 1);
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
