#include "command/version.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace command {

bool print_version_if_asked(std::span<const std::string> args, std::string_view name,
                            std::string_view version) {
  if (args.size() != 1) return false;
  const std::string& a = args[0];
  if (a != "--version" && a != "-V" && a != "-v") return false;
  std::string banner;
  banner.reserve(name.size() + version.size() + 2);
  banner.append(name).append(" ").append(version).append("\n");
  // One write; a failure to write the banner is fatal rather than silent.
  if (std::fwrite(banner.data(), 1, banner.size(), stdout) != banner.size() ||
      std::fflush(stdout) != 0) {
    std::fputs("failed printing to stdout\n", stderr);
    std::exit(1);
  }
  return true;
}

}  // namespace command
