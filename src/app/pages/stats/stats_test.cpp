// The statistics page as the App composes it: its tabs and keys through
// App::update.
#include <gtest/gtest.h>

#include "app/app.hpp"

namespace stats_test {

namespace {

using app::App;

TEST(Statistics, FocusWrapsAndChoicesWriteOneSetting) {
  App a = App::default_();
  a.update(app::StatsMsg(app::stats_msg::MoveFocus{-1}));
  EXPECT_EQ(a.stats_page.stats_focus, 8u);
  a.update(app::StatsMsg(app::stats_msg::MoveFocus{10}));
  EXPECT_EQ(a.stats_page.stats_focus, 0u);
  a.update(app::StatsMsg(app::stats_msg::Select{0}));
  EXPECT_EQ(a.stats_page.stats_period, 1);
  a.update(app::StatsMsg(app::stats_msg::Select{6}));
  EXPECT_EQ(a.stats_page.stats_period, 1);
  EXPECT_EQ(a.stats_page.stats_type, 1);
  EXPECT_TRUE(a.stats_page.stats.loading());
}

}  // namespace
}  // namespace stats_test
