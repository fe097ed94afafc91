#pragma once
// The font files built into the program (read-only, embedded at build time).
#include <cstdint>
#include <span>

namespace gfx::font::embedded {

using Bytes = std::span<const std::uint8_t>;

Bytes cell_font();             // Google Sans Code Regular, FontId 0
Bytes dm_sans_regular();       // base proportional face
Bytes dm_sans_medium();        // its bold variant
Bytes dm_sans_italic();        // its italic variant (9pt Italic instance)
Bytes noto_emoji();            // fallback face, monochrome emoji
Bytes noto_sans_devanagari();  // fallback face
Bytes dejavu_math();           // formulas

}  // namespace gfx::font::embedded
