/*
 * Checks glyph bitmaps from single characters up to packed atlases. The cell tests work in a unit
 * u, with a cell of 2u by 4u bytes, and compare atlas pixels with the cached glyphs they should
 * have been copied from. The proportional tests rasterise at a zoom and scale, then check caching
 * and strip packing. Both glyph caches are process-wide, so the cache tests fill them from
 * whatever size they find. Tests that need the proportional or fallback faces call ui_font()
 * first, which registers them once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "font_fixture.hpp"
#include "gfx/font/font.hpp"
#include "gfx/font/glyph.hpp"
#include "gfx/font/prop.hpp"

namespace font_glyph_test {

namespace f = gfx::font;
namespace prop = gfx::font::prop;

// Counts any non-zero byte, so even faint antialiasing is ink here, while ink_box ignores values
// up to 64.
int ink(const std::vector<std::uint8_t>& b) {
  return static_cast<int>(std::count_if(b.begin(), b.end(), [](auto v) { return v != 0; }));
}

// A blank character still yields a full cell of zeros: for u = 1 a space is 2 x 4 = 8 bytes and a
// wide character 4 x 4 = 16.
TEST(CellGlyph, SizesAndEmptyCharacters) {
  for (std::uint32_t u : {1u, 4u, 6u}) {
    const auto space = f::cell_glyph(U' ', u);
    EXPECT_EQ(space.size(), 2 * u * 4 * u);
    EXPECT_EQ(ink(space), 0);
    EXPECT_EQ(ink(f::cell_glyph(U'\t', u)), 0);
    EXPECT_EQ(f::cell_glyph(0x4E2D, u).size(), 4 * u * 4 * u);  // wide: two cells
    EXPECT_EQ(f::cell_glyph(U'M', u).size(), 2 * u * 4 * u);
  }
}

// Ink rows and columns of a W x H bitmap.
struct InkBox {
  // The extremes are inverted so that the first lit pixel sets all four; without one, right stays
  // -1, which callers can test for.
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};
InkBox ink_box(const std::vector<std::uint8_t>& b, int w) {
  InkBox box;
  // The height follows from the byte count, so w must be the bitmap's real row width and not zero.
  const int h = static_cast<int>(b.size()) / w;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (b[static_cast<std::size_t>(y * w + x)] > 64) {
        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
      }
  return box;
}

TEST(CellGlyph, CellFontGlyphsAreCentredAndSitOnTheCentredBaseline) {
  // Google Sans Code: ascender 1932, descender -572 of 2000 units; every
  // glyph 1200 units wide. At u = 8 a cell is 16 x 32: the line height sets
  // the size (32 px for 2504 units), the M's advance is 15.34 px.
  const std::uint32_t u = 8;
  const int W = 16, H = 32;
  // The smaller of the width and height limits wins: min(26.67, 25.56) = 25.56 px.
  const float px = std::min(16.0f / 0.6f, 32.0f / (2504.0f / 2000.0f));
  // Centres the ascent-to-descent span in the cell: (32 + 24.69 - 7.31) / 2 = 24.69, rounded to
  // 25. The last ink row of a letter standing on the baseline is then 24, give or take one.
  const int baseline = static_cast<int>(std::lround((H + 1932.0f * px / 2000 - 572.0f * px / 2000) * 0.5f));
  for (char32_t ch : {U'H', U'M', U'x', U'_'}) {
    const auto b = f::cell_glyph(ch, u);
    const InkBox box = ink_box(b, W);
    ASSERT_GE(box.right, 0) << static_cast<char>(ch);
    // Horizontally centred within a pixel.
    EXPECT_LE(std::abs(box.left - (W - 1 - box.right)), 2) << static_cast<char>(ch);
    // The underscore lies below the baseline, so only its centring is checked.
    if (ch != U'_') {
      EXPECT_NEAR(box.bottom, baseline - 1, 1) << static_cast<char>(ch);
    }
  }
  // Emoji come from the fallback face and may fill both cells of a wide character.
  gfx_test::ui_font();
  // The bitmap is two cells wide, hence the row width 2 * W. Ink spanning more than 16 columns
  // cannot fit in a single cell.
  const auto smile = f::cell_glyph(0x1F600, u);
  const InkBox box = ink_box(smile, 2 * W);
  EXPECT_GT(box.right - box.left, W);
}

// The pass counts in the table fit (u + 2) / 4 in integer arithmetic: 5 gives 1, 6 gives 2, 10
// gives 3.
TEST(CellGlyph, EmboldenPassesFollowTheUnit) {
  struct Case {
    std::uint32_t u;
    int passes;
  } cases[] = {{1, 0}, {2, 1}, {3, 1}, {5, 1}, {6, 2}, {9, 2}, {10, 3}};
  for (const auto& c : cases) {
    // One lit column in every row: each pass widens it by one to the right.
    const std::size_t w = 2 * c.u, h = 4 * c.u;
    std::vector<std::uint8_t> b(w * h, 0);
    for (std::size_t y = 0; y < h; ++y) b[y * w] = 200;
    const auto bold = f::embolden(b, c.u, 1);
    // For u = 10, three passes turn one column into four over 40 rows, so 160 lit bytes are
    // expected.
    EXPECT_EQ(ink(bold), static_cast<int>(h) * std::min<int>(1 + c.passes, static_cast<int>(w))) << c.u;
    EXPECT_EQ(f::embolden(b, c.u, 0), b);
  }
  // Unit 1 gets no pass, so bold equals regular there; unit 2 is the first where they differ. The
  // pointers are dereferenced because the bitmaps, not the cache entries, are compared.
  EXPECT_EQ(*f::cached_cell_glyph(U'l', 1, 1, 0), *f::cached_cell_glyph(U'l', 1, 0, 0));
  EXPECT_NE(*f::cached_cell_glyph(U'l', 2, 1, 0), *f::cached_cell_glyph(U'l', 2, 0, 0));
  // The last argument, italic, leaves a cell glyph's pixels unchanged, with or without bold.
  EXPECT_EQ(*f::cached_cell_glyph(U'l', 4, 0, 1), *f::cached_cell_glyph(U'l', 4, 0, 0));
  EXPECT_EQ(*f::cached_cell_glyph(U'l', 4, 1, 1), *f::cached_cell_glyph(U'l', 4, 1, 0));
}

TEST(CellGlyph, CacheIsClearedWholeAboveItsSize) {
  // Characters below '!' rasterise nothing, so the cache fills cheaply; any
  // non-zero bold byte is its own key.
  std::size_t n = f::cell_glyph_cache_size();
  // 256 bold values times 33 characters give 8448 keys, enough to reach 8192 even from an empty
  // cache. The italic value 7 keeps them apart from keys used by the other tests. Checking n after
  // each call stops the fill exactly at the limit, before another call would clear it.
  for (int bold = 0; bold < 256 && n < 8192; ++bold)
    for (char32_t ch = 0; ch < 0x21 && n < 8192; ++ch) {
      f::cached_cell_glyph(ch, 1, static_cast<std::uint8_t>(bold), 7);
      n = f::cell_glyph_cache_size();
    }
  ASSERT_EQ(n, 8192u);
  const auto held = f::cached_cell_glyph(U' ', 1, 0, 7);  // cached already, yet the cache empties first
  // Only the glyph just requested is left after the clear.
  EXPECT_EQ(f::cell_glyph_cache_size(), 1u);
  EXPECT_EQ(held->size(), 8u);
}

TEST(CellAtlas, LayoutKeepsWideCharactersOnOneRow) {
  std::vector<char32_t> chars;
  // Adding 0x100 from the 27th character on keeps all 30 distinct, since a repeat would overwrite
  // an earlier position in the map.
  for (int i = 0; i < 30; ++i) chars.push_back(U'a' + static_cast<char32_t>(i % 26) + (i >= 26 ? 0x100 : 0));
  chars.push_back(0x4E2D);
  const auto layout = f::layout_cell_atlas(chars);
  // Cell 0 is the solid cell, so characters start at 1. After 30 narrow ones the next free cell is
  // 31, where a wide character would cross the 32-column edge; it takes 32 and 33 instead, making
  // used 34.
  EXPECT_EQ(layout.cells.at(chars[0]), 1u);
  EXPECT_EQ(layout.cells.at(chars[29]), 30u);
  EXPECT_EQ(layout.cells.at(0x4E2D), 32u);  // cell 31 stays empty
  EXPECT_EQ(layout.used, 34u);

  std::vector<char32_t> narrow;
  for (int i = 0; i < 31; ++i) narrow.push_back(U'!' + static_cast<char32_t>(i));
  // Cells 0 to 31 fill one row exactly, which must not open a second.
  EXPECT_EQ(f::layout_cell_atlas(narrow).used, 32u);
  EXPECT_EQ(f::build_cell_atlas(narrow, 2).rows, 1u);

  // A repeated character maps to its later position.
  const auto rep = f::layout_cell_atlas({U'a', U'b', U'a'});
  EXPECT_EQ(rep.cells.at(U'a'), 3u);
}


// A three-cell character near the end of a row starts the next row instead
// of running over into the solid cell and its neighbours.
TEST(CellAtlas, ThreeCellCharacterStartsANewRow) {
  const std::uint32_t u = 4;
  ASSERT_EQ(f::cell_width(0x17D8), 3u);
  std::vector<char32_t> chars;
  // The range ends at U+005D, so the 'z' added later is not a repeat.
  for (char32_t c = U'A'; c < U'A' + 29; ++c) chars.push_back(c);  // cells 1..29
  chars.push_back(0x17D8);
  chars.push_back(U'z');
  const auto layout = f::layout_cell_atlas(chars);
  EXPECT_EQ(layout.cells.at(0x17D8), 32u);  // 30 + 3 > 32: next row
  EXPECT_EQ(layout.cells.at(U'z'), 35u);
  const auto atlas = f::build_cell_atlas(chars, u);
  ASSERT_EQ(atlas.rows, 2u);
  // The solid cell must be fully 255 over its 2u x 4u pixels, untouched by any glyph.
  for (std::uint32_t y = 0; y < 4 * u; ++y)
    for (std::uint32_t x = 0; x < 2 * u; ++x) ASSERT_EQ(atlas.pixels[y * atlas.width + x], 255) << x << "," << y;
  for (char32_t c : chars) {
    const auto glyph = f::cached_cell_glyph(c, u, 0, 0);
    // The glyph's width comes from its byte count over 4u rows. Cell k lies at column k % 32 and
    // row k / 32: cell 32 starts at x = 0, y = 16 for u = 4.
    const std::uint32_t k = layout.cells.at(c), gw = static_cast<std::uint32_t>(glyph->size()) / (4 * u);
    const std::uint32_t x0 = (k % 32) * 2 * u, y0 = (k / 32) * 4 * u;
    for (std::uint32_t r = 0; r < 4 * u; ++r)
      for (std::uint32_t x = 0; x < gw; ++x)
        ASSERT_EQ(atlas.pixels[(y0 + r) * atlas.width + x0 + x], (*glyph)[r * gw + x])
            << "char " << static_cast<std::uint32_t>(c);
  }
  // Cells 30 and 31 of the first row stay empty.
  for (std::uint32_t y = 0; y < 4 * u; ++y)
    for (std::uint32_t x = 60 * u; x < 64 * u; ++x) ASSERT_EQ(atlas.pixels[y * atlas.width + x], 0);
}
// Even without characters all four bands are allocated: for u = 3 the atlas is 192 x 48, with only
// the first band's top-left 6 x 12 pixels solid.
TEST(CellAtlas, EmptyAtlasHoldsOnlyTheSolidCell) {
  const std::uint32_t u = 3;
  const auto atlas = f::build_cell_atlas({}, u);
  EXPECT_EQ(atlas.columns, 32u);
  EXPECT_EQ(atlas.rows, 1u);
  EXPECT_EQ(atlas.width, 64 * u);
  EXPECT_EQ(atlas.height, 16 * u);
  ASSERT_EQ(atlas.pixels.size(), static_cast<std::size_t>(atlas.width) * atlas.height);
  for (std::uint32_t y = 0; y < atlas.height; ++y)
    for (std::uint32_t x = 0; x < atlas.width; ++x)
      EXPECT_EQ(atlas.pixels[y * atlas.width + x], (x < 2 * u && y < 4 * u) ? 255 : 0) << x << "," << y;
}

TEST(CellAtlas, BandsAreRegularBoldItalicBoldItalic) {
  const std::uint32_t u = 4;
  std::vector<char32_t> chars;
  for (char32_t c = U'!'; c < U'!' + 40; ++c) chars.push_back(c);  // two cell rows per band
  chars.push_back(0x4E2D);
  const auto atlas = f::build_cell_atlas(chars, u);
  const auto layout = f::layout_cell_atlas(chars);
  ASSERT_EQ(atlas.rows, 2u);
  EXPECT_EQ(atlas.height, 4 * 2 * 4 * u);
  for (std::uint32_t band = 0; band < 4; ++band)
    for (char32_t c : {U'#', U'A', U'\u4E2D'}) {
      // Bit 0 of the band selects bold and bit 1 italic. 'A' is in cell 33, so in band 3 it starts
      // at x0 = 8, y0 = (3 * 2 + 1) * 16 = 112.
      const auto glyph = f::cached_cell_glyph(c, u, band % 2, band >= 2);
      const std::uint32_t k = layout.cells.at(c), gw = static_cast<std::uint32_t>(glyph->size()) / (4 * u);
      const std::uint32_t x0 = (k % 32) * 2 * u, y0 = (band * atlas.rows + k / 32) * 4 * u;
      for (std::uint32_t r = 0; r < 4 * u; ++r)
        for (std::uint32_t x = 0; x < gw; ++x)
          ASSERT_EQ(atlas.pixels[(y0 + r) * atlas.width + x0 + x], (*glyph)[r * gw + x])
              << "band " << band << " char " << static_cast<std::uint32_t>(c);
    }
  // The bold band really differs from the regular one.
  const std::size_t band_bytes = atlas.pixels.size() / 4;
  // The loop above would also pass if bold glyphs equalled regular ones, hence this direct
  // comparison of the first two bands.
  EXPECT_FALSE(std::equal(atlas.pixels.begin(), atlas.pixels.begin() + static_cast<std::ptrdiff_t>(band_bytes),
                          atlas.pixels.begin() + static_cast<std::ptrdiff_t>(band_bytes)));
}

// The scale is rounded to eighths and held between 8 and 64: 1.06 * 8 = 8.48 gives 8, 1.07 * 8 =
// 8.56 gives 9. NaN is the exception and gives 1.
TEST(PropGlyph, ScaleEighths) {
  struct Case {
    float s;
    std::uint16_t q;
  } cases[] = {{0.5f, 8}, {0.998f, 8}, {1.0f, 8}, {1.06f, 8}, {1.07f, 9}, {2.0f, 16}, {8.0f, 64}, {9.0f, 64},
               {1e9f, 64}, {0.0f, 8}, {std::nanf(""), 1}};
  for (const auto& c : cases) EXPECT_EQ(prop::scale_eighths(c.s), c.q) << c.s;
}

// Unlike cell glyphs, blank proportional glyphs have no bitmap area at all. The arguments after
// the zoom are bold, italic, quarter-pixel shift and scale.
TEST(PropGlyph, ControlCharactersAndSpacesAreEmpty) {
  const f::FontId ui = gfx_test::ui_font();
  for (char32_t ch : {U' ', U'\t', U'\x7f', U'\u0085'}) {
    const auto g = prop::rasterize_glyph(ch, ui, 4, 0, 0, 0, 1.0f);
    EXPECT_EQ(g.width, 0u);
    EXPECT_EQ(g.height, 0u);
  }
}

// The box is 4 * zoom * scale pixels high, so zoom 4 at scale 2 gives 32. The lower bound of three
// quarters catches glyphs drawn too small, which would otherwise fit easily.
TEST(PropGlyph, GlyphsFitTheirLineBox) {
  const f::FontId ui = gfx_test::ui_font();
  struct Case {
    std::uint32_t zoom;
    float scale;
    int box;
  } cases[] = {{4, 1.0f, 16}, {6, 1.0f, 24}, {4, 2.0f, 32}};
  for (const auto& c : cases) {
    // 'd' reaches the ascender and 'p' the descender; the face's span fills the box.
    const auto d = prop::rasterize_glyph(U'd', ui, c.zoom, 0, 0, 0, c.scale);
    const auto p = prop::rasterize_glyph(U'p', ui, c.zoom, 0, 0, 0, c.scale);
    EXPECT_GE(d.top, 0) << c.box;
    EXPECT_LE(p.top + static_cast<std::int32_t>(p.height), c.box) << c.box;
    EXPECT_GE(p.top + static_cast<std::int32_t>(p.height), c.box * 3 / 4) << c.box;
  }
}

TEST(PropGlyph, BoldWideningAndQuarterPixelShift) {
  const f::FontId ui = gfx_test::ui_font();
  struct Case {
    std::uint32_t zoom;
    std::uint32_t k;
  } cases[] = {{4, 1}, {5, 1}, {6, 2}, {10, 3}};
  for (const auto& c : cases) {
    const auto regular = prop::rasterize_glyph(U'H', ui, c.zoom, 0, 0, 0, 1.0f);
    const auto bold = prop::rasterize_glyph(U'H', ui, c.zoom, 1, 0, 0, 1.0f);
    // Bold adds k columns for its widening but no rows.
    EXPECT_EQ(bold.width, regular.width + c.k) << c.zoom;
    EXPECT_EQ(bold.height, regular.height);
  }
  // Subpixel 0 adds one empty column; subpixel 2 averages each texel with its left neighbour.
  const auto s0 = prop::rasterize_glyph(U'o', ui, 4, 0, 0, 0, 1.0f);
  const auto s2 = prop::rasterize_glyph(U'o', ui, 4, 0, 0, 2, 1.0f);
  ASSERT_EQ(s0.width, s2.width);
  const std::size_t w = s0.width;
  for (std::size_t r = 0; r < s0.height; ++r) {
    // The spare last column gives a shifted glyph room to spill into, so all shifts can share one
    // width.
    EXPECT_EQ((*s0.pixels)[r * w + w - 1], 0);
    for (std::size_t j = 0; j < w; ++j) {
      const int right = (*s0.pixels)[r * w + j];
      // Left of the first column counts as 0. The mean is truncated, not rounded: 200 and 101 give
      // 150.
      const int left = j > 0 ? (*s0.pixels)[r * w + j - 1] : 0;
      EXPECT_EQ((*s2.pixels)[r * w + j], static_cast<int>((right * 0.5f + left * 0.5f))) << r << "," << j;
    }
  }
  // The italic byte keys the cache only.
  const auto it = prop::rasterize_glyph(U'o', ui, 4, 0, 1, 0, 1.0f);
  EXPECT_EQ(*it.pixels, *s0.pixels);
}

TEST(PropGlyph, CacheKeysEveryInputAndClearsAboveItsSize) {
  const f::FontId ui = gfx_test::ui_font();
  const auto a = prop::cached_glyph(U'a', ui, 4, 0, 0, 1, 8);
  EXPECT_EQ(prop::cached_glyph(U'a', ui, 4, 0, 0, 1, 8).pixels, a.pixels);  // shared, not copied
  // Pointers are compared, so a change of shift or scale alone must lead to a separate bitmap.
  EXPECT_NE(prop::cached_glyph(U'a', ui, 4, 0, 0, 2, 8).pixels, a.pixels);
  EXPECT_NE(prop::cached_glyph(U'a', ui, 4, 0, 0, 1, 9).pixels, a.pixels);
  // Spaces and controls rasterise nothing: fill the cache with them.
  std::size_t n = prop::glyph_cache_size();
  // Each zoom adds at most 33 new keys, so the zoom has no fixed end; from an empty cache it takes
  // 249 of them to reach 8192.
  for (std::uint32_t zoom = 1; n < 8192; ++zoom)
    for (char32_t ch = 0; ch <= 0x20 && n < 8192; ++ch) {
      prop::cached_glyph(ch, ui, zoom, 0, 0, 0, 8);
      n = prop::glyph_cache_size();
    }
  prop::cached_glyph(U' ', ui, 1, 0, 0, 0, 8);
  EXPECT_EQ(prop::glyph_cache_size(), 1u);
  EXPECT_EQ(a.pixels->size(), a.width * a.height);  // a held glyph outlives the clear
}

TEST(PropGlyph, AGlyphRasterisedOnOneThreadIsSharedWithTheNext) {
  // Painting threads live for one frame; the next frame's find the glyphs.
  const f::FontId ui = gfx_test::ui_font();
  prop::RasterGlyph first, second;
  // Each thread is joined before the next starts, so the second can only find the glyph in storage
  // that outlives the first thread.
  std::thread([&] { first = prop::cached_glyph(U'q', ui, 3, 1, 0, 2, 8); }).join();
  std::thread([&] { second = prop::cached_glyph(U'q', ui, 3, 1, 0, 2, 8); }).join();
  // Two null pointers would compare equal below, so the first must be set.
  ASSERT_TRUE(first.pixels);
  EXPECT_EQ(second.pixels, first.pixels);
}

TEST(PropStrip, PacksFourVariantsPerKeyAndSkipsEmptyOrOversizedGlyphs) {
  const f::FontId ui = gfx_test::ui_font();
  EXPECT_EQ(prop::build_prop_strip({}, 4, 256, 64).height, 0u);
  EXPECT_EQ(prop::build_prop_strip({{U' ', ui, 0, 0, 8}, {U'\t', ui, 0, 0, 8}}, 4, 256, 64).height, 0u);

  // The key fields after the font are bold, italic and the scale in eighths.
  const prop::PropGlyphKey a{U'a', ui, 0, 0, 8}, b{U'b', ui, 1, 0, 8};
  const auto strip = prop::build_prop_strip({a, b}, 4, 256, 64);
  ASSERT_TRUE(strip.entries.count(a));
  const auto& ea = strip.entries.at(a);
  const auto& eb = strip.entries.at(b);
  // Variants are laid left to right with one empty column between them, and the next key carries
  // on where the last stopped. The 64 passed in comes back as y, yet an empty strip has height 0,
  // so that offset is not part of the height.
  std::uint32_t x = 0;
  for (int sub = 0; sub < 4; ++sub) {
    ASSERT_TRUE(ea[sub]);
    EXPECT_EQ(ea[sub]->x, x);
    EXPECT_EQ(ea[sub]->y, 64u);
    x += ea[sub]->width + 1;
  }
  EXPECT_EQ(eb[0]->x, x);
  EXPECT_EQ(strip.pixels.size(), 256u * strip.height);
  // A strip narrower than a glyph holds nothing.
  const auto narrow = prop::build_prop_strip({a}, 4, 4, 0);
  // Either a missing key or an empty first variant is accepted as not placed.
  EXPECT_TRUE(!narrow.entries.count(a) || !narrow.entries.at(a)[0]);
  EXPECT_EQ(narrow.height, 0u);
}

// Both ends are included, 0x7E - 0x20 + 1 = 95, and a reversed range is empty.
TEST(PropGlyph, CharRangeExpands) {
  const auto ascii = f::expand_char_range(0x20, 0x7E);
  ASSERT_EQ(ascii.size(), 95u);
  EXPECT_EQ(ascii.front(), U' ');
  EXPECT_EQ(ascii.back(), U'~');
  EXPECT_TRUE(f::expand_char_range(5, 4).empty());
}

}  // namespace font_glyph_test
