#pragma once
// The built-in font set registered once per process, as the interface does at
// start-up: DM Sans Regular (1) with its Medium (bold) and 9pt Italic
// variants, Noto Emoji and Noto Sans Devanagari as fallback faces.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "gfx/font/embedded.hpp"
#include "gfx/font/fallback.hpp"
#include "gfx/font/font.hpp"

namespace gfx_test {

inline gfx::font::FontId ui_font() {
  static const gfx::font::FontId id = [] {
    namespace f = gfx::font;
    auto base = f::register_proportional(f::embedded::dm_sans_regular());
    if (!base) return gfx::font::FontId{0};
    if (auto b = f::register_proportional(f::embedded::dm_sans_medium())) f::set_bold_face(*base, *b);
    if (auto i = f::register_proportional(f::embedded::dm_sans_italic())) f::set_italic_face(*base, *i);
    (void)f::fallback::register_fallback_font(f::embedded::noto_emoji());
    (void)f::fallback::register_fallback_font(f::embedded::noto_sans_devanagari());
    return *base;
  }();
  return id;
}

// Runs `body` in a new process started from the test binary (the death-test
// machinery re-runs only this test there), so that it begins with fresh
// process-wide font state; the returned text, when not empty, fails the test.
inline void in_fresh_process(const std::function<std::string()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = body();
        std::fputs(failure.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(failure.empty() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace gfx_test
