#pragma once
// UTF-8 walking and Unicode case helpers shared by the matchers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzy::text {

// One decoded character. An ill-formed byte decodes on its own, as a value
// above U+10FFFF that no real character has, so it only ever equals itself.
struct Decoded {
  char32_t cp;
  std::size_t len;
};
inline constexpr char32_t kIllFormedBase = 0x110000;

Decoded decode(std::string_view s, std::size_t pos);

// Full lower-casing of one character without context: writes one or two
// characters to out and returns how many.
std::size_t lower_char(char32_t cp, char32_t out[2]);

// Full lower-casing of a whole text, final sigma included. Ill-formed bytes
// are kept unchanged.
std::string to_lower(std::string_view s);

}  // namespace fuzzy::text
