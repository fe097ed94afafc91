#include <malloc.h>

#include <string>
#include <vector>

#include "app/entry.hpp"

int main(int argc, char** argv) {
  // Blocks from 64 KiB up (decoded posters, their scaled copies) get pages of
  // their own, so an evicted poster's memory goes back to the system instead
  // of staying in the heap. glibc's moving threshold would rise past the
  // poster size after the first free and keep them in the heap.
  ::mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  std::vector<std::string> args(argv + 1, argv + argc);
  return app::run_main(args);
}
