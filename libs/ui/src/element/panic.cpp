#include "ui/element/panic.hpp"

#include <cstdio>
#include <cstdlib>

namespace ui {

void panic(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace ui
