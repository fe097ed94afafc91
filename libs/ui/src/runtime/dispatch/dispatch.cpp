/*
 * Provides the hover-debugging switch, the point formatter and the stderr line writer that the
 * dispatch templates call.
 */
#include "ui/runtime/dispatch/dispatch.hpp"

#include <cstdlib>

#include <fmt/format.h>

namespace ui::runtime::detail {

bool debug_hover() { return std::getenv("GFX_DEBUG_HOVER") != nullptr; }

namespace {

// Shortest decimal form with at least one fractional digit.
std::string number(float v) {
  std::string s = fmt::format("{}", v);
  // Whole values gain a fraction (3 becomes 3.0), while the letters in the set leave 1e+20, inf
  // and nan as they are.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string vec2_text(float x, float y) { return fmt::format("Vec2 {{ x: {}, y: {} }}", number(x), number(y)); }

void trace(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace ui::runtime::detail
