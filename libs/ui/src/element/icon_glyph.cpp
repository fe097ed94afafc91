/*
 * Turns an icon's path text into what either kind of display needs: parsed geometry with its
 * stroke for drawing, and a single character for a terminal. icon_data does both in one call and
 * uses icon_glyph for the character; icon_glyph reads only the constant table. The text itself is
 * the lookup key, so a path edited in a view must be edited in the table too. The table's size is
 * written out and has to grow with each new row.
 */
#include "ui/element/icon_glyph.hpp"

#include <array>
#include <memory>
#include <utility>

#include "gfx/path.hpp"
#include "gfx/svg.hpp"
#include "ui/element/element.hpp"

namespace ui::element {

namespace {

// Every path the views and components give an icon, with its character. All
// are one cell wide in a terminal.
constexpr std::array<std::pair<std::string_view, char32_t>, 32> glyphs{{
    // transport
    {"M5 3l14 9-14 9V3z", U'\u25B6'},                       // play ▶
    {"M6 4h4v16H6zM14 4h4v16h-4z", U'\u23F8'},              // pause ⏸
    {"M19 20L9 12l10-8v16zM5 19V5", U'\u23EE'},             // previous ⏮
    {"M5 4l10 8-10 8V4zM19 5v14", U'\u23ED'},               // next ⏭
    {"M7 7h10v10H7z", U'\u23F9'},                           // stop ⏹
    {"M1 4v6h6M3.51 15a9 9 0 1 0 2.13-9.36L1 10", U'\u21BA'},     // back 10 s ↺
    {"M23 4v6h-6M20.49 15a9 9 0 1 1-2.12-9.36L23 10", U'\u21BB'},  // forward 10 s ↻
    {"M2 3h6a4 4 0 014 4v14a3 3 0 00-3-3H2zM22 3h-6a4 4 0 00-4 4v14a3 3 0 013-3h7z", U'\u266A'},  // lyrics ♪
    {"M12 2a3 3 0 013 3v6a3 3 0 01-6 0V5a3 3 0 013-3zM19 11a7 7 0 01-14 0M12 18v4", U'\u2669'},  // karaoke ♩
    {"M4 6h16M4 12h16M4 18h16", U'\u2630'},                 // queue ☰
    {"M4 10v4M8 6v12M12 3v18M16 6v12M20 10v4", U'\u224B'},  // now playing ≋
    // actions
    {"M18 6L6 18M6 6l12 12", U'\u2715'},                    // close ✕
    {"M12 5v14M5 12h14", U'+'},                             // add
    {"M21 12a9 9 0 11-9-9c2.52 0 4.93 1 6.74 2.74L21 8M21 3v5h-6", U'\u27F3'},  // refresh, retry ⟳
    {"M15 19l-7-7 7-7", U'\u2039'},                         // back, previous page ‹
    {"M9 5l7 7-7 7", U'\u203A'},                            // next page ›
    {"M19 9l-7 7-7-7", U'\u2304'},                          // minimise ⌄
    {"M5 15l7-7 7 7", U'\u2303'},                           // maximise ⌃
    // states
    {"M12 2A10 10 0 1012 22 10 10 0 0012 2zM15 9l-6 6M9 9l6 6", U'\u2297'},  // error ⊗
    {"M12 2A10 10 0 1012 22 10 10 0 0012 2zM12 16v-4M12 8h.01", U'i'},      // information
    {"M22 11.08V12a10 10 0 11-5.93-9.14M22 4L12 14.01l-3-3", U'\u2713'},     // success ✓
    // theme
    {"M12 8a4 4 0 100 8 4 4 0 000-8zM12 1v2M12 21v2M4.22 4.22l1.42 1.42M18.36 18.36l1.42 1.42M1 12h2M21 12h2M4.22 "
     "19.78l1.42-1.42M18.36 5.64l1.42-1.42",
     U'\u2600'},                                                   // light ☀
    {"M21 12.79A9 9 0 1111.21 3 7 7 0 0021 12.79z", U'\u263E'},  // dark ☾
    // pages and tabs
    {"M3 9l9-7 9 7v11a2 2 0 01-2 2H5a2 2 0 01-2-2zM9 22V12h6v10", U'\u2302'},  // home ⌂
    {"M13 2L3 14h9l-1 8 10-12h-9l1-8z", U'\u2726'},                           // discover ✦
    {"M4.18 3h15.64A2.18 2.18 0 0122 5.18v13.64A2.18 2.18 0 0119.82 21H4.18A2.18 2.18 0 012 18.82V5.18A2.18 2.18 0 "
     "014.18 3zM7 3v18M17 3v18M2 12h20M2 7h5M2 17h5M17 17h5M17 7h5",
     U'\u25A4'},                                                                          // movies, film ▤
    {"M4 7h16a2 2 0 012 2v9a2 2 0 01-2 2H4a2 2 0 01-2-2V9a2 2 0 012-2zM17 2l-5 5-5-5", U'\u25AD'},  // shows ▭
    {"M9 18V5l12-2v13M3 18A3 3 0 109 18A3 3 0 103 18M15 16A3 3 0 1021 16A3 3 0 1015 16", U'\u266B'},  // music ♫
    {"M15 5A3 3 0 1021 5A3 3 0 1015 5M3 12A3 3 0 109 12A3 3 0 103 12M15 19A3 3 0 1021 19A3 3 0 1015 19M8.6 "
     "13.5L15.4 17.5M15.4 6.5L8.6 10.5",
     U'\u2234'},                                                         // stats ∴
    {"M20 21v-2a4 4 0 00-4-4H8a4 4 0 00-4 4v2M12 11a4 4 0 100-8 4 4 0 000 8z", U'\u263A'},  // artists ☺
    {"M11 3a8 8 0 100 16 8 8 0 000-16zM21 21l-4.35-4.35", U'\u2315'},  // search ⌕
    {"M4 21v-7M4 10V3M12 21v-9M12 8V3M20 21v-5M20 12V3M1 14h6M9 8h6M17 16h6", U'\u2699'},  // admin ⚙
}};

}  // namespace

// A linear search, which stops at the first row that matches; of two rows with the same path, the
// later one would have no effect.
char32_t icon_glyph(std::string_view path_data) noexcept {
  // The comparison is on the exact text, not on the shape: the same outline written with another
  // space or number format is not found.
  for (const auto& [path, glyph] : glyphs)
    if (path == path_data) return glyph;
  return U'\u2022';
}

// The stroke is passed through unchanged; only the path text is interpreted.
IconData icon_data(std::string_view path_data, float stroke) {
  // The result converts to false when the text cannot be parsed, so it has to be tested before it
  // is dereferenced.
  auto parsed = gfx::svg::parse_path(path_data);
  // Text that fails to parse gives an empty path rather than a null pointer, so the icon data
  // still holds a path object. The path is const because copies of the pointer share it.
  auto path = std::make_shared<const gfx::Path>(parsed ? std::move(*parsed) : gfx::Path{});
  // The character depends on the text alone, so an icon whose path failed to parse can still have
  // its own character.
  return IconData{std::move(path), stroke, icon_glyph(path_data)};
}

}  // namespace ui::element
