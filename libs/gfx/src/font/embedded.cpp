/*
 * Exposes font data linked into the program as byte spans, without copying it.
 */
#include "gfx/font/embedded.hpp"

// Length is the distance between the two symbols, so the end symbol must directly follow that
// font's bytes. Use it at global scope, since it opens the namespace itself.
#define ZUVFE_FONT(name)                                                                        \
  extern "C" const std::uint8_t zuvfe_font_##name[];                                            \
  extern "C" const std::uint8_t zuvfe_font_##name##_end[];                                      \
  namespace gfx::font::embedded {                                                               \
  Bytes name() {                                                                                \
    return {zuvfe_font_##name, static_cast<std::size_t>(zuvfe_font_##name##_end - zuvfe_font_##name)}; \
  }                                                                                             \
  }

ZUVFE_FONT(cell_font)
ZUVFE_FONT(dm_sans_regular)
ZUVFE_FONT(dm_sans_medium)
ZUVFE_FONT(dm_sans_italic)
ZUVFE_FONT(noto_emoji)
ZUVFE_FONT(noto_sans_devanagari)
ZUVFE_FONT(dejavu_math)
