// The finder's update rule: a new query searches, the same one only resets
// the selection, opening a row or closing ends the finder.
#include "state/finder.hpp"

#include <gtest/gtest.h>

namespace finder_test {

namespace {

using namespace state;
namespace fm = finder_msg;

TEST(Finder, UpdateRule) {
  FinderState s{"star", 4, true};
  auto out = finder_update(s, fm::Query{"star"});
  EXPECT_TRUE(std::holds_alternative<FinderOutcome::None>(out.v)) << "the same text searches nothing";
  EXPECT_EQ(s.selected, 0u) << "but the selection still resets";
  s.selected = 2;
  out = finder_update(s, fm::Query{"stars"});
  ASSERT_TRUE(std::holds_alternative<FinderOutcome::Search>(out.v));
  EXPECT_EQ(std::get<FinderOutcome::Search>(out.v).query, "stars");
  EXPECT_EQ(s.query, "stars");
  EXPECT_EQ(s.selected, 0u);

  finder_update(s, fm::Select{5});
  EXPECT_EQ(s.selected, 5u);
  EXPECT_TRUE(s.open);
  out = finder_update(s, fm::Open{1});
  ASSERT_TRUE(std::holds_alternative<FinderOutcome::Opened>(out.v));
  EXPECT_EQ(std::get<FinderOutcome::Opened>(out.v).index, 1u);
  EXPECT_FALSE(s.open);
  s.open = true;
  EXPECT_TRUE(std::holds_alternative<FinderOutcome::None>(finder_update(s, fm::Close{}).v));
  EXPECT_FALSE(s.open);
}

}  // namespace
}  // namespace finder_test
