#pragma once
// Runs a local program for the tests that compare against another
// implementation (an XML parser, a reference markdown renderer).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace md_parser::testing {

struct ProgramRun {
  int exit_status = -1;  // -1 when the program did not start or did not exit normally
  std::string output;    // standard output and standard error
};

// `input` is written to a file that becomes the program's standard input.
inline ProgramRun run_program(std::vector<std::string> args, const std::string& input, const std::string& scratch) {
  const std::string in_path = scratch + ".in";
  const std::string out_path = scratch + ".out";
  {
    std::ofstream in(in_path, std::ios::binary);
    in << input;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ProgramRun run;
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  std::ifstream out(out_path, std::ios::binary);
  run.output.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
  return run;
}

}  // namespace md_parser::testing
