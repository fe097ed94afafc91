/*
 * Checks the touch density switch and the registration of the interface fonts. The last test
 * replaces the font registry with recording callbacks, so that the order of registration calls and
 * the effect of a failure can be compared as plain strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/font/embedded.hpp"
#include "gfx/font/font.hpp"
#include "ui-components/fonts.hpp"

namespace fonts_test {

namespace {

TEST(Density, OnlyTheExactValueTouchSelectsTouch) {
  struct Case {
    const char* value;
    bool touch;
  } cases[] = {{nullptr, false}, {"", false}, {"Touch", false}, {" touch", false},
               {"touch ", false}, {"TOUCH", false}, {"touch", true}};
  for (const auto& c : cases) EXPECT_EQ(ui::density::touch_from(c.value), c.touch) << (c.value ? c.value : "unset");
  EXPECT_EQ(ui::density::touch_min_for(true, 1), 1.5f);
  EXPECT_EQ(ui::density::touch_min_for(false, 1), 1.0f);
  // Touch mode only raises a minimum below 1.5: 1 becomes 1.5, while 2 stays as it is.
  EXPECT_EQ(ui::density::touch_min_for(true, 2), 2.0f);
  EXPECT_EQ(ui::density::touch_min_for(false, 2), 2.0f);
}

TEST(Fonts, RegisteredOnceWithVariants) {
  const auto a = ui::fonts::ui_font_id();
  // The second call must return the first call's id and not register the fonts again.
  const auto b = ui::fonts::ui_font_id();
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_GE(*a, 1);
  const auto bold = gfx::font::bold_face(*a);
  const auto italic = gfx::font::italic_face(*a);
  ASSERT_TRUE(bold);
  ASSERT_TRUE(italic);
  EXPECT_NE(*bold, *a);
  EXPECT_NE(*italic, *bold);
  // Devanagari, which DM Sans lacks, is drawn from a fallback face.
  EXPECT_TRUE(gfx::font::face_for_char(U'\u0915', *a).fallback);
}

TEST(Fonts, AFailedRegularFaceRegistersNothingElse) {
  std::vector<std::string> calls;
  ui::fonts::Registry r;
  int next = 1;
  bool fail_regular = true;
  r.register_proportional = [&](std::span<const std::uint8_t> bytes) -> base::Result<gfx::font::FontId> {
    // The byte count names the file in the log, since the five arrays below have lengths 1 to 5.
    calls.push_back("prop:" + std::to_string(bytes.size()));
    if (fail_regular && bytes.size() == 1) return base::fail("font parse: bad");
    // An id is used up only on success, so after the failed first round the regular face still
    // gets 1.
    return static_cast<gfx::font::FontId>(next++);
  };
  r.set_bold_face = [&](gfx::font::FontId b, gfx::font::FontId v) {
    calls.push_back("bold:" + std::to_string(b) + "," + std::to_string(v));
  };
  r.set_italic_face = [&](gfx::font::FontId b, gfx::font::FontId v) {
    calls.push_back("italic:" + std::to_string(b) + "," + std::to_string(v));
  };
  r.register_fallback = [&](std::span<const std::uint8_t> bytes) -> base::Result<void> {
    calls.push_back("fallback:" + std::to_string(bytes.size()));
    return {};
  };
  const std::uint8_t one[1]{}, two[2]{}, three[3]{}, four[4]{}, five[5]{};
  ui::fonts::Files files{one, two, three, four, five};
  EXPECT_EQ(ui::fonts::register_ui_fonts(r, files), std::nullopt);
  // Without a regular face there is no base id to attach variants to, so the work stops after one
  // call.
  EXPECT_EQ(calls, (std::vector<std::string>{"prop:1"}));
  calls.clear();
  fail_regular = false;
  EXPECT_EQ(ui::fonts::register_ui_fonts(r, files), 1);
  // Each variant is registered before it is attached to base 1, because attaching needs the
  // variant's own id. The fallbacks come last.
  EXPECT_EQ(calls, (std::vector<std::string>{"prop:1", "prop:2", "bold:1,2", "prop:3", "italic:1,3", "fallback:4",
                                             "fallback:5"}));
}

}  // namespace

}  // namespace fonts_test
