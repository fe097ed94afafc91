// Helper programs that tests start as children (declared with
// zuvfe_test_program): those of the build tree the test binary lies in, which
// the entry point names in ZUVFE_BUILD_DIR. A copy of the tree thus runs its
// own helpers, never the ones of the tree it was copied from.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

namespace zuvfe_test {

// The path of helper program `name`; empty when the build tree is unknown.
inline std::string program(std::string_view name) {
  const char* tree = std::getenv("ZUVFE_BUILD_DIR");
  if (tree == nullptr || *tree == '\0') return {};
  return std::string(tree) + "/bin/" + std::string(name);
}

}  // namespace zuvfe_test
