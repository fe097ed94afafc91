#pragma once
// Runs an external program with an argument vector (never a shell), standard
// input empty, output captured, and waits for it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace synhl::grammar {

struct ProcessOutput {
  int status = 0;  // exit status; 128 + signal number when killed
  std::string out;
  std::string err;
};

// `program` is looked up through PATH when it has no slash. The error is the
// system's text for a program that could not be started.
base::Result<ProcessOutput> run_process(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::optional<std::filesystem::path>& cwd);

}  // namespace synhl::grammar
