/*
 * Configures the heap before building the argument list, then runs the app without the program
 * name.
 */
#include <string>
#include <vector>

#include "app/entry.hpp"

int main(int argc, char** argv) {
  app::configure_heap();
  std::vector<std::string> args(argv + 1, argv + argc);
  return app::run_main(args);
}
