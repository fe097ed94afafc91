/*
 * Counts UTF-8 code points by skipping continuation bytes: C3 A9 gives 1.
 */
#include "ui/element/element.hpp"

namespace ui::element {

std::size_t char_count(std::string_view utf8) noexcept {
  std::size_t n = 0;
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace ui::element
