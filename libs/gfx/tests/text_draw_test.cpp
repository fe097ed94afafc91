#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <tuple>

#include "font_fixture.hpp"
#include "frame_fixture.hpp"
#include "gfx/font/font.hpp"
#include "gfx/font/glyph.hpp"
#include "gfx/font/prop.hpp"
#include "gfx/image/text.hpp"

namespace text_draw_test {

namespace f = gfx::font;
namespace draw = gfx::image::draw;
using gfx::scene::Color;
using gfx::scene::Rect;
using gfx::scene::TextStyle;
using gfx_test::Frame;

const Color white{1, 1, 1, 1};
const Rect everything{-1000, -1000, 4000, 4000};

TEST(TextRun, MaskCoverageScalesAlphaAndFullCoverageStores) {
  Frame fr(4, 1, 0x000000);
  auto band = fr.band();
  const std::uint8_t mask[] = {255, 128, 0, 255};
  draw::draw_mask(band, 0, 0, mask, 4, 1, Rect{0, 0, 3, 1}, Color{1, 0.5f, 0, 1}, nullptr);
  EXPECT_EQ(fr.at(0, 0), 0xFF7F00u);
  EXPECT_EQ(fr.at(1, 0), static_cast<std::uint32_t>(static_cast<int>(128.0f / 255.0f * 255.0f)) << 16 |
                             static_cast<std::uint32_t>(static_cast<int>(0.5f * (128.0f / 255.0f) * 255.0f)) << 8);
  EXPECT_EQ(fr.at(2, 0), 0u);  // zero coverage
  EXPECT_EQ(fr.at(3, 0), 0u);  // outside the clip
}

// Paints one proportional glyph the way the run must: the cached glyph of the
// phase of X, at column floor(X) + left.
Frame expected_prop(char32_t ch, f::FontId font, float X, std::uint32_t u, int w, int h) {
  Frame fr(w, h);
  auto band = fr.band();
  const float fx = std::floor(X);
  const auto phase = static_cast<std::uint32_t>(static_cast<int>((X - fx) * 4.0f) % 4);
  const auto g = f::prop::cached_glyph(ch, font, u, 0, 0, phase, 8);
  draw::draw_mask(band, fx + static_cast<float>(g.left), 2.0f + static_cast<float>(g.top), *g.pixels,
                  static_cast<std::uint32_t>(g.width), static_cast<std::uint32_t>(g.height), everything, white,
                  nullptr);
  return fr;
}

TEST(TextRun, ProportionalGlyphsUseTheQuarterPixelPhaseOfTheirPosition) {
  const f::FontId ui = gfx_test::ui_font();
  struct Case {
    float x;
    std::uint32_t phase;
  } cases[] = {{10.0f, 0}, {10.6f, 2}, {10.3f, 1}, {10.99f, 3}, {-0.3f, 2}};
  for (const auto& c : cases) {
    Frame got(64, 24);
    auto band = got.band();
    draw::draw_text_run(band, c.x, 2.0f, "o", everything, white, 4, TextStyle{1.0f, ui}, nullptr);
    const Frame want = expected_prop(U'o', ui, c.x, 4, 64, 24);
    EXPECT_EQ(got.px, want.px) << c.x;
    EXPECT_GT(got.count_not(0), 0);
    // Another phase lands differently.
    const Frame other = expected_prop(U'o', ui, std::floor(c.x) + static_cast<float>((c.phase + 2) % 4) / 4.0f, 4, 64, 24);
    EXPECT_NE(got.px, other.px) << c.x;
  }
}

TEST(TextRun, ProportionalSizesQuantiseToEighthsButAdvanceByTheSize) {
  const f::FontId ui = gfx_test::ui_font();
  auto paint = [&](float size, const char* text) {
    Frame fr(400, 140);
    auto band = fr.band();
    draw::draw_text_run(band, 0, 0, text, everything, white, 4, TextStyle{size, ui}, nullptr);
    return fr;
  };
  EXPECT_EQ(paint(1.0f, "H").px, paint(1.06f, "H").px);  // both rasterise at 8 eighths
  EXPECT_NE(paint(1.0f, "H").px, paint(1.07f, "H").px);
  EXPECT_EQ(paint(8.0f, "H").px, paint(12.0f, "H").px);  // capped at 64 eighths
  // The second glyph of a size-12 run sits 12 size-1 advances along.
  const Frame two = paint(12.0f, "HH");
  const float adv = f::shape::cached_advance(ui, U'H') * 12.0f * 8.0f;
  Frame want = paint(8.0f, "H");
  {
    auto band = want.band();
    const float X = adv;
    const float fx = std::floor(X);
    const auto phase = static_cast<std::uint32_t>(static_cast<int>((X - fx) * 4.0f) % 4);
    const auto g = f::prop::cached_glyph(U'H', ui, 4, 0, 0, phase, 64);
    draw::draw_mask(band, fx + static_cast<float>(g.left), static_cast<float>(g.top), *g.pixels,
                    static_cast<std::uint32_t>(g.width), static_cast<std::uint32_t>(g.height), everything, white,
                    nullptr);
  }
  EXPECT_EQ(two.px, want.px);
}

TEST(TextRun, SmallCellFontTextIsScaledDownCentredAndBottomAligned) {
  // u = 4: cells are 8 x 16; at size 0.5 glyphs are 4 x 8, two pixels in
  // from the cell's left edge and eight below the run's top; the pen moves
  // 4 pixels a character.
  Frame fr(32, 16);
  auto band = fr.band();
  draw::draw_text_run(band, 0, 0, "##", everything, white, 4, TextStyle{0.5f, 0}, nullptr);
  const auto glyph = f::cached_cell_glyph(U'#', 4, 0, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      std::uint8_t m = 0;
      for (int start : {2, 6}) {  // 0 + (8 - 4) / 2, then 4 + 2
        if (x >= start && x < start + 4 && y >= 8) m = (*glyph)[static_cast<std::size_t>((y - 8) * 2 * 8 + (x - start) * 2)];
      }
      EXPECT_EQ(fr.red(x, y), static_cast<std::uint32_t>(static_cast<int>(m / 255.0f * 255.0f))) << x << "," << y;
    }
}

TEST(TextRun, LargeCellFontTextKeepsFullCellGlyphsAndAdvancesBySize) {
  Frame a(64, 16), b(64, 16);
  auto ba = a.band();
  auto bb = b.band();
  draw::draw_text_run(ba, 0, 0, "#\t#", everything, white, 4, TextStyle{2.0f, 0}, nullptr);
  // The same glyphs, full-cell, at 0 and 32 (two cells per character, the tab included).
  const auto glyph = f::cached_cell_glyph(U'#', 4, 0, 0);
  draw::draw_mask(bb, 0, 0, *glyph, 8, 16, everything, white, nullptr);
  draw::draw_mask(bb, 32, 0, *glyph, 8, 16, everything, white, nullptr);
  EXPECT_EQ(a.px, b.px);
}

TEST(TextRun, ControlCharactersInCellRunsPaintNothingAndAdvanceOneCell) {
  Frame a(48, 16), b(48, 16);
  auto ba = a.band();
  auto bb = b.band();
  draw::draw_text_run(ba, 0, 0, "\t\nx", everything, white, 4, TextStyle{1.0f, 0}, nullptr);
  draw::draw_text_run(bb, 16, 0, "x", everything, white, 4, TextStyle{1.0f, 0}, nullptr);
  EXPECT_EQ(a.px, b.px);
}

TEST(TextRun, UnderlineRows) {
  struct Case {
    std::uint32_t u;
    std::vector<int> rows;
  } cases[] = {{4, {14}}, {5, {17, 18}}, {8, {28, 29}}};
  for (const auto& c : cases) {
    Frame fr(64, 48);
    auto band = fr.band();
    TextStyle st{1.0f, 0};
    st.underline = 1;
    draw::draw_text_run(band, 3, 0, "  ", everything, Color{0, 1, 0, 1}, c.u, st, nullptr);
    for (int y = 0; y < 48; ++y) {
      const bool want = std::find(c.rows.begin(), c.rows.end(), y) != c.rows.end();
      EXPECT_EQ(fr.at(3, y) == 0x00FF00u, want) << "u " << c.u << " row " << y;
    }
    // Two spaces wide, from x0.
    EXPECT_EQ(fr.at(3 + 4 * static_cast<int>(c.u) - 1, c.rows[0]), 0x00FF00u);
    EXPECT_EQ(fr.at(3 + 4 * static_cast<int>(c.u), c.rows[0]), 0u);
    EXPECT_EQ(fr.at(2, c.rows[0]), 0u);
  }
  // An empty run paints nothing, underline included.
  Frame fr(16, 16);
  auto band = fr.band();
  TextStyle st{1.0f, 0};
  st.underline = 1;
  draw::draw_text_run(band, 0, 0, "", everything, white, 4, st, nullptr);
  EXPECT_EQ(fr.count_not(0), 0);
}

TEST(TextRun, ClipRectangleLimitsGlyphs) {
  Frame full(16, 16), clipped(16, 16);
  auto bf = full.band();
  auto bc = clipped.band();
  draw::draw_text_run(bf, 0, 0, "W", everything, white, 4, TextStyle{1.0f, 0}, nullptr);
  draw::draw_text_run(bc, 0, 0, "W", Rect{0, 0, 4, 16}, white, 4, TextStyle{1.0f, 0}, nullptr);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(clipped.at(x, y), x < 4 ? full.at(x, y) : 0u);
}

}  // namespace text_draw_test

namespace text_draw_test {

// Band threads share the faces and keep their own glyph caches: several
// threads painting at once produce what one thread produces.
TEST(TextRun, ThreadsPaintingAtOnceAgreeWithOneThread) {
  const f::FontId ui = gfx_test::ui_font();
  const std::string text = "Threads \xE0\xA4\x95\xE0\xA4\xBE \xF0\x9F\x98\x80 mono";
  auto paint = [&](Frame& fr) {
    auto band = fr.band();
    draw::draw_text_run(band, 0.25f, 0, text, everything, white, 5, TextStyle{1.0f, ui}, nullptr);
    TextStyle mono{1.0f, 0};
    mono.bold = 1;
    draw::draw_text_run(band, 0, 20, text, everything, white, 5, mono, nullptr);
  };
  Frame want(400, 40);
  std::thread([&] { paint(want); }).join();
  std::vector<Frame> got(6, Frame(400, 40));
  std::vector<std::thread> threads;
  for (auto& fr : got) threads.emplace_back([&fr, &paint] { paint(fr); });
  for (auto& t : threads) t.join();
  for (const auto& fr : got) EXPECT_EQ(fr.px, want.px);
  EXPECT_GT(want.count_not(0), 200);
}

// Behind each thread's glyphs stand those of the process, kept from one
// band thread to the next. The same text draws the same pixels when they
// hold nothing of it (first thread), hold all of it (a later thread), and
// have just been emptied; every glyph is the one the rasteriser gives.
TEST(TextRun, ProportionalTextIsTheSameWithTheProcessGlyphsFilledOrEmpty) {
  const f::FontId ui = gfx_test::ui_font();
  const std::string text = "Quick \xC3\x85\xC3\x89 fjord 0123, \xE0\xA4\x95 \xF0\x9F\x98\x80";
  // Keys no other test uses: zoom 7 and 11 eighths.
  constexpr std::uint32_t zoom = 7;
  const TextStyle style{1.375f, ui};
  auto paint = [&] {
    Frame fr(420, 70);
    std::thread([&] {
      auto band = fr.band();
      draw::draw_text_run(band, 0.25f, 1, text, everything, white, zoom, style, nullptr);
      TextStyle bold = style;
      bold.bold = 1;
      draw::draw_text_run(band, 3.5f, 35, text, everything, white, zoom, bold, nullptr);
    }).join();
    return fr;
  };
  const Frame first = paint();  // nothing of it held anywhere yet
  EXPECT_GT(first.count_not(0), 500);
  EXPECT_EQ(paint().px, first.px);  // every glyph found in the process's cache

  // Each glyph handed out is the rasteriser's, for every phase and weight.
  std::thread([&] {
    for (const char32_t ch : {U'Q', U'\u00C5', U'j', U'0', U'\u0915'})
      for (std::uint8_t bold = 0; bold < 2; ++bold)
        for (std::uint32_t phase = 0; phase < 4; ++phase) {
          const auto got = f::prop::cached_glyph(ch, ui, zoom, bold, 0, phase, 11);
          const auto want = f::prop::rasterize_glyph(ch, ui, zoom, bold, 0, phase, 11 * 0.125f);
          EXPECT_EQ(*got.pixels, *want.pixels) << static_cast<std::uint32_t>(ch) << " " << phase;
          EXPECT_EQ(std::tie(got.width, got.height, got.left, got.top),
                    std::tie(want.width, want.height, want.left, want.top));
        }
  }).join();

  // More distinct glyphs than the process keeps: it is emptied on the way.
  std::thread([&] {
    for (std::uint32_t z = 100, n = 0; n < 9000; ++z)
      for (char32_t ch = 0; ch <= 0x20; ++ch, ++n) (void)f::prop::cached_glyph(ch, ui, z, 0, 0, 0, 8);
  }).join();
  EXPECT_EQ(paint().px, first.px);
}

// The store-or-blend rule leaves every pixel a text run of alpha 0 or below
// touches, so a painter may pass such runs over without drawing them.
TEST(TextRun, AtAlphaZeroOrBelowEveryPixelStays) {
  const f::FontId ui = gfx_test::ui_font();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TextStyle underlined{1.0f, ui};
  underlined.underline = 1;
  TextStyle cells{1.0f, 0};
  cells.bold = 1;
  for (const float alpha : {0.0f, -0.5f, nan})
    for (const TextStyle& style : {TextStyle{1.0f, ui}, underlined, cells, TextStyle{2.5f, ui}}) {
      Frame fr(200, 40);
      for (std::size_t i = 0; i < fr.px.size(); ++i) fr.px[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
      const auto before = fr.px;
      auto band = fr.band();
      draw::draw_text_run(band, 0.25f, 0.5f, "Hidden \xC3\x85 \xE0\xA4\x95 \xF0\x9F\x98\x80 ##", everything,
                          Color{1, 1, 1, alpha}, 4, style, nullptr);
      EXPECT_EQ(fr.px, before) << alpha << " " << style.font << " " << int(style.underline);
    }
}

}  // namespace text_draw_test
