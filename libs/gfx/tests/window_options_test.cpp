/*
 * Checks that window options own their title and start with fixed defaults, and that startup
 * durations print as milliseconds rounded to one decimal.
 */
#include "gfx/window/window_options.hpp"

#include <gtest/gtest.h>

namespace window_options_test {

using namespace std::chrono_literals;
using gfx::window::WindowOptions;

TEST(WindowOptions, NewCopiesTheTitleAndSetsDefaults) {
  std::string title = "zuv";
  const auto o = WindowOptions::new_(title);
  // Overwriting the source afterwards would show through if the options only viewed the caller's
  // buffer.
  title[0] = 'x';
  EXPECT_EQ(o.title, "zuv");
  EXPECT_FALSE(o.scale);
  EXPECT_TRUE(o.decorations);
  EXPECT_FALSE(o.fullscreen);
  EXPECT_FALSE(o.maximized);
}

TEST(WindowOptions, StartupPhaseEntriesInMillisecondsWithOneDecimal) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  // 1 s + 234567 us is 1234.567 ms, so 1234.6 proves rounding rather than truncation.
  const Case cases[] = {{2500us, "record 2.5ms"}, {0ns, "record 0.0ms"}, {1s + 234567us, "record 1234.6ms"},
                        {40ns, "record 0.0ms"}};
  for (const auto& c : cases) EXPECT_EQ(gfx::window::startup_phase_entry("record", c.d), c.text);
  // 450 us is 0.45 ms, a decimal tie expected to go up to 0.5; phases print in the order given.
  const std::pair<std::string_view, std::chrono::nanoseconds> phases[] = {
      {"acquire", 1ms}, {"atlas+images", 12300us}, {"record", 450us}, {"submit+present", 3ms}};
  EXPECT_EQ(gfx::window::first_render_line(phases),
            "gfx-startup: first render: acquire 1.0ms, atlas+images 12.3ms, record 0.5ms, submit+present 3.0ms");
}

}  // namespace window_options_test
