// Any text must parse or fail with an error text; whatever parses must lay
// out and render in every form without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libdiag/diagram.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto d = libdiag::parse_diagram(text);
  if (!d) {
    if (d.error().text().empty()) __builtin_trap();
    return 0;
  }
  (void)libdiag::render_svg(*d);
  (void)libdiag::render_text(*d, 120, 40);
  (void)libdiag::render_text(*d, size % 37, size % 11);
  return 0;
}
