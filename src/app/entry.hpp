#pragma once
// The program entry: the command line becomes one run of the client.
#include <string>
#include <vector>

#include "gfx/window/window_options.hpp"

namespace app {

struct RunFlags {
  bool tv_mode = false;   // "--tv"
  bool terminal = false;  // "--tui"
  bool cpu_only = false;  // "--cpu"
  bool gpu_only = false;  // "--gpu"
};

enum class RunMode { Terminal, Cpu, Gpu, Auto };

// Flags anywhere in the list, whole and case-sensitive; everything else is ignored.
RunFlags parse_flags(const std::vector<std::string>& args);
// "--tui" beats "--cpu", which beats "--gpu".
RunMode choose_mode(const RunFlags& flags);
gfx::window::WindowOptions window_options(const RunFlags& flags);

// The heap settings of the program (the player benchmark runs the client
// in-process with the same ones).
void configure_heap();

// The whole run: the status the process ends with.
int run_main(const std::vector<std::string>& args);

}  // namespace app
