#include <cstdio>
#include <string>
#include <vector>

#include "command/version.hpp"

namespace {
constexpr const char* kName = "zuvfe";
constexpr const char* kVersion = "0.9.0";
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (command::print_version_if_asked(args, kName, kVersion)) return 0;
  std::fprintf(stderr, "zuvfe: the interactive client is not available in this build yet\n");
  return 1;
}
