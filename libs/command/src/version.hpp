#pragma once
#include <span>
#include <string>
#include <string_view>

namespace command {

// Answers a lone "--version", "-V" or "-v" with "<name> <version>\n" on
// standard output. Any other argument list is left alone.
bool print_version_if_asked(std::span<const std::string> args, std::string_view name,
                            std::string_view version);

}  // namespace command
