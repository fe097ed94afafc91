// The window system's clipboard through SDL, on a private X server.
#include <gtest/gtest.h>

#include <unistd.h>

#include "testkit/desktop.hpp"
#include "ui/runtime/clipboard/clipboard.hpp"
#include "zuvfe_test/prerequisite.hpp"

// The session bus library keeps one buffer for the life of the process once
// SDL's video subsystem has started.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace ui::runtime::clipboard {
namespace clipboard_sdl_test {

TEST(SystemClipboardTest, TextRoundTripsThroughTheWindowSystem) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) ZUVFE_MISSING_PREREQUISITE() << "Xvfb is not installed (package xvfb)";
  auto x = testkit::Xvfb::start(64, 64, 24);
  ASSERT_TRUE(x) << x.error().text();
  x->export_env();
  use_system();
  EXPECT_FALSE(set("from the runtime \xE2\x9C\x93"));
  auto r = get_text();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "from the runtime \xE2\x9C\x93");
  use_in_process();
}

}  // namespace clipboard_sdl_test
}  // namespace ui::runtime::clipboard
