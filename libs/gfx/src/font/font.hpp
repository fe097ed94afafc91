#pragma once
// Faces and widths: the built-in cell font (FontId 0), the registry of
// proportional faces (FontId 1..16) with their bold and italic variants, the
// face that draws a character, and widths in cell units (one unit is one
// column of the cell grid; a line is 2 units tall).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "gfx/font/face.hpp"
#include "gfx/font/font_id.hpp"

namespace gfx::font {

inline constexpr std::size_t max_font_bytes = 67108864;
inline constexpr std::size_t max_proportional_fonts = 16;

// Parses the font file and appends it to the registry; the identifier is the
// new face count.
base::Result<FontId> register_proportional(std::span<const std::uint8_t> bytes);

// Variant maps; pairs with a 0 or equal identifiers are ignored.
void set_bold_face(FontId base, FontId variant);
void set_italic_face(FontId base, FontId variant);
std::optional<FontId> bold_face(FontId id);
std::optional<FontId> italic_face(FontId id);

// The built-in monospace face, parsed once on first use.
const Face& cell_font();
// Same face; the name the renderers use.
inline const Face& embedded_cell_face() { return cell_font(); }

// The face that draws ch for id; fallback tells whether it is a fallback face.
struct FaceChoice {
  bool fallback = false;
  const Face* face = nullptr;
};
FaceChoice face_for_char(char32_t ch, FontId id);

// Grid cells a character takes: 1, 2 for wide characters, 3 for U+17D8.
std::uint32_t cell_width(char32_t ch);
// A character a terminal draws with no width of its own: it puts it on the
// character before (combining and enclosing marks, format characters, line
// and paragraph separators, the conjoining Hangul vowels and finals).
bool zero_width(char32_t ch);
std::uint32_t str_cells(std::string_view text);

// Advance in cell units, uncached.
float advance(char32_t ch, FontId id);

namespace shape {
// advance() through the calling thread's cache.
float cached_advance(FontId id, char32_t ch);
}  // namespace shape

float char_width(char32_t ch, FontId id);
float text_width(std::string_view text, FontId id);
// 0 followed by the running sums of char_width: n + 1 entries for n characters.
std::vector<float> advance_offsets(std::string_view text, FontId id);

// Parses the cell font on a thread of its own; the caller joins it. When the
// system refuses the thread, says so on the standard error and returns no
// thread: the font is then parsed when first used.
std::thread spawn_prewarm();
void prewarm();

}  // namespace gfx::font
