#pragma once
// A broken invariant: the message goes to standard error and the program ends.
#include <string_view>

namespace ui {

[[noreturn]] void panic(std::string_view message);

}  // namespace ui
