/*
 * Builds a small column with a text and a button, lowers it for a 40 by 10 viewport and checks
 * only that the scene's dump is not empty.
 */
#include <gtest/gtest.h>

#include "ui/runtime/lower/dump.hpp"
#include "ui/runtime/lower/lower.hpp"

namespace {
using E = ui::Element<int>;
TEST(LowerSmoke, Builds) {
  ui::FrameArena a;
  ui::runtime::RuntimeState st;
  ui::runtime::lower::SubtreeCache<int> cache;
  auto root = E::column(a).with([&](E& e) {
    e.append_child(E::text(a, "hello"));
    e.append_child(E::button(a, "ok", 1).width(ui::Length::fixed(10)));
  });
  auto out = ui::runtime::lower::lower_frame(st, root, {40, 10, 0, false}, cache);
  EXPECT_FALSE(ui::runtime::lower::dump(out.scene.nodes).empty());
}
}  // namespace
