#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <vector>

#include "font_fixture.hpp"
#include "gfx/font/embedded.hpp"
#include "gfx/font/font.hpp"

namespace font_registry_test {

namespace f = gfx::font;
using gfx_test::in_fresh_process;
using gfx_test::ui_font;

// A copy of a font file with one table tag renamed, so the parser no longer
// finds that table.
std::vector<std::uint8_t> without_table(f::embedded::Bytes font, const char* tag) {
  std::vector<std::uint8_t> out(font.begin(), font.end());
  const std::size_t tables = static_cast<std::size_t>(out[4]) << 8 | out[5];
  for (std::size_t i = 0; i < tables; ++i) {
    std::uint8_t* rec = out.data() + 12 + 16 * i;
    if (std::memcmp(rec, tag, 4) == 0) rec[3] = 'x';
  }
  return out;
}

TEST(FontRegistry, RefusesOversizedAndBrokenFiles) {
  in_fresh_process([] {
    std::string why;
    auto expect = [&](std::span<const std::uint8_t> bytes, const std::string& prefix) {
      auto r = f::register_proportional(bytes);
      if (r) why += "registered a bad file (" + prefix + ")\n";
      else if (r.error().text().rfind(prefix, 0) != 0) why += "got '" + r.error().text() + "' for " + prefix + "\n";
    };
    std::vector<std::uint8_t> big(67108865, 0);
    expect(big, "font file exceeds 67108864 bytes");
    // Exactly the limit passes the size check and fails in the parser.
    big.pop_back();
    expect(big, "font parse: ");
    const std::uint8_t junk[] = {1, 2, 3, 4};
    expect(junk, "font parse: ");
    // Without a horizontal header the face is unusable for widths.
    auto no_hhea = without_table(f::embedded::dm_sans_regular(), "hhea");
    auto r = f::register_proportional(no_hhea);
    if (r) why += "a face without horizontal header was registered\n";
    // Nothing was added: the next good face is 1.
    auto ok = f::register_proportional(f::embedded::dm_sans_regular());
    if (!ok || *ok != 1) why += "first good face is not 1\n";
    return why;
  });
}

TEST(FontRegistry, SixteenFacesThenRefused) {
  in_fresh_process([] {
    std::string why;
    for (int i = 1; i <= 16; ++i) {
      auto id = f::register_proportional(f::embedded::dm_sans_medium());
      if (!id || *id != i) why += fmt::format("registration {} gave {}\n", i, id ? *id : -1);
    }
    auto r = f::register_proportional(f::embedded::dm_sans_medium());
    if (r || r.error().text() != "at most 16 proportional fonts can be registered")
      why += "17th: " + (r ? std::string("accepted") : r.error().text()) + "\n";
    return why;
  });
}

TEST(FontRegistry, VariantMapsIgnoreInvalidPairs) {
  in_fresh_process([] {
    std::string why;
    f::set_bold_face(3, 3);
    f::set_bold_face(0, 2);
    f::set_italic_face(2, 0);
    if (f::bold_face(3) || f::bold_face(0) || f::italic_face(2)) why += "invalid pair recorded\n";
    f::set_bold_face(1, 2);
    f::set_bold_face(1, 5);
    if (f::bold_face(1) != std::optional<f::FontId>(5)) why += "second bold variant did not replace the first\n";
    if (f::italic_face(1)) why += "bold entry leaked into the italic map\n";
    f::set_italic_face(1, 3);
    if (f::italic_face(1) != std::optional<f::FontId>(3)) why += "italic variant missing\n";
    return why;
  });
}

TEST(FontWidths, CellWidthsFollowEastAsianWidth) {
  struct Case {
    char32_t ch;
    std::uint32_t cells;
    bool zero = false;  // a terminal puts it on the character before
  } cases[] = {
      {U'a', 1},     {0x09, 1},      {0x1B, 1},    {0x7F, 1},     {0x9F, 1},     {0x00A0, 1},
      {0x0301, 1, true},  // combining acute: zero-width characters still take a cell
      {0x200B, 1, true},  {0x4E2D, 2},    {0x3042, 2},  {0xAC00, 2},   {0xFF21, 2},   // full-width A
      {0xFF61, 1},   // half-width katakana punctuation
      {0x1F600, 2},  {0x20000, 2},   {0x3FFFD, 2}, {0x2500, 1},   {0x17D8, 3},   {0x17D9, 1},
      {0x0915, 1},   {0x10FFFF, 1},
      {0x3099, 2, true},  // a kana voicing mark: wide and zero-width
      {0x00AD, 1},        // the soft hyphen shows as a hyphen
      {0x02FF, 1},   {0x0300, 1, true}, {0x036F, 1, true}, {0x1160, 1, true}, {0x2028, 1, true}, {0xFE0F, 1, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f::cell_width(c.ch), c.cells) << std::hex << static_cast<std::uint32_t>(c.ch);
    EXPECT_EQ(f::zero_width(c.ch), c.zero) << std::hex << static_cast<std::uint32_t>(c.ch);
  }
  EXPECT_EQ(f::str_cells("a\xE4\xB8\xAD\xE1\x9F\x98"), 1u + 2u + 3u);  // a, U+4E2D, U+17D8
  EXPECT_EQ(f::str_cells(""), 0u);
}

TEST(FontWidths, CellFontAndProportionalWidths) {
  const f::FontId ui = ui_font();
  ASSERT_EQ(ui, 1);
  // Tab: one cell in both kinds of text.
  EXPECT_EQ(f::char_width(U'\t', 0), 1.0f);
  EXPECT_EQ(f::char_width(U'\t', ui), 1.0f);
  EXPECT_EQ(f::char_width(0x4E2D, 0), 2.0f);
  EXPECT_EQ(f::char_width(0x0301, 0), 1.0f);
  EXPECT_EQ(f::char_width(0x17D8, 0), 3.0f);
  EXPECT_EQ(f::text_width("", ui), 0.0f);
  const auto offsets = f::advance_offsets("ab", ui);
  ASSERT_EQ(offsets.size(), 3u);
  EXPECT_EQ(offsets[0], 0.0f);
  EXPECT_FLOAT_EQ(offsets[2], f::char_width(U'a', ui) + f::char_width(U'b', ui));
  EXPECT_FLOAT_EQ(f::text_width("ab", ui), offsets[2]);

  // DM Sans: 1000 units per em, ascender 992, descender -310, 'M' 841 units
  // wide; a glyph as wide as half the line height is one cell.
  const float line = 992.0f + 310.0f;
  EXPECT_FLOAT_EQ(f::advance(U'M', ui), 841.0f / line * 2.0f);
  EXPECT_FLOAT_EQ(f::shape::cached_advance(ui, U'M'), f::advance(U'M', ui));
  // An identifier without a face measures with the cell font's advances
  // (1200 of 2000 units, line 1932 + 572) through the same formula.
  EXPECT_FLOAT_EQ(f::char_width(U'x', 9), 1200.0f / (1932.0f + 572.0f) * 2.0f);
  EXPECT_NE(f::char_width(U'x', 9), 1.0f);
}

TEST(FontWidths, FallbackFacesMeasureCharactersTheFaceLacks) {
  const f::FontId ui = ui_font();
  // DM Sans has neither emoji nor Devanagari; the fallback faces do.
  auto emoji = f::face_for_char(0x1F600, ui);
  EXPECT_TRUE(emoji.fallback);
  EXPECT_EQ(emoji.face->family(), "Noto Emoji");
  auto ka = f::face_for_char(0x0915, 0);
  EXPECT_TRUE(ka.fallback);
  EXPECT_EQ(ka.face->family(), "Noto Sans Devanagari");
  EXPECT_FALSE(f::face_for_char(U'a', ui).fallback);
  EXPECT_EQ(f::face_for_char(U'a', ui).face->family(), "DM Sans");
  // A registered face never borrows from the cell font, even for characters
  // the cell font has (box drawing).
  ASSERT_TRUE(f::cell_font().has_glyph(0x2500));
  EXPECT_NE(f::face_for_char(0x2500, ui).face, &f::cell_font());
  EXPECT_EQ(f::face_for_char(0x2500, 0).face, &f::cell_font());
  // Fallback advance: unscaled advance over the ascent-to-descent span, x2.
  const f::Face& fb = *emoji.face;
  const float expect = fb.advance_units(fb.glyph_index(0x1F600)) /
                       (fb.unscaled_ascent() - fb.unscaled_descent()) * 2.0f;
  EXPECT_FLOAT_EQ(f::advance(0x1F600, ui), expect);
}

TEST(FontWidths, CharacterNoFaceHasUsesGlyphZeroOfTheChosenFace) {
  const f::FontId ui = ui_font();
  const char32_t unassigned = 0x0378;
  const auto choice = f::face_for_char(unassigned, ui);
  EXPECT_FALSE(choice.fallback);
  EXPECT_EQ(choice.face->family(), "DM Sans");
  EXPECT_FLOAT_EQ(f::advance(unassigned, ui), choice.face->advance_units(0) / (992.0f + 310.0f) * 2.0f);
}

TEST(FontPrewarm, PrintsOnlyWhenAsked) {
  unsetenv("GFX_DEBUG_STARTUP");
  testing::internal::CaptureStderr();
  f::prewarm();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("GFX_DEBUG_STARTUP", "1", 1);
  testing::internal::CaptureStderr();
  f::prewarm();
  const std::string line = testing::internal::GetCapturedStderr();
  unsetenv("GFX_DEBUG_STARTUP");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(gfx-startup: font prewarm done at \+\d+\.\dms\n)"))) << line;
}

TEST(FontPrewarm, ThreadParsesTheCellFont) {
  std::thread prewarm = f::spawn_prewarm();
  EXPECT_EQ(f::cell_font().units_per_em(), 2000.0f);
  prewarm.join();
  EXPECT_EQ(f::cell_font().family(), "Google Sans Code");
}

}  // namespace font_registry_test
