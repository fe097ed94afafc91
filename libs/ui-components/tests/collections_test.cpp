/*
 * Checks small helpers that work over whole lists: binding filter terms to table columns,
 * lowercasing, joining the texts of inline runs and moving contours. Each test feeds literal input
 * and compares the full result, including its order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui-components/markdown/inline.hpp"
#include "ui-components/math/draw.hpp"
#include "ui-components/table/filter.hpp"

namespace collections_test {

namespace {

filter_query::FilterCondition term(std::string field, std::string op, std::string value) {
  return filter_query::FilterCondition{std::move(field), std::move(op), std::move(value)};
}

TEST(Collections, FilterTermsBindToTheFirstColumnOfTheSameName) {
  // The field names arrive as typed: matching folds ASCII case only.
  const std::vector<std::string> columns = {"Year", "title", "TITLE", "Été"};
  const auto bound = ui::table::bind_filter_terms(
      {term("Title", "=", "ÉCOLE"), term("Titel", "=", "x"), term("year", ">", "1999"), term("éTÉ", ":", "a"),
       term("ÉTé", ":", "B")},
      columns);
  // "Titel" names no column and "éTÉ" differs from "Été" in its non-ASCII bytes, so two of the
  // five terms are dropped and the rest keep their order.
  ASSERT_EQ(bound.size(), 3u);
  EXPECT_EQ(bound[0].column, 1u);  // "title" comes before "TITLE"
  EXPECT_EQ(bound[0].op, "=");
  // Values are lowercased beyond ASCII, unlike the column names, so É becomes é here.
  EXPECT_EQ(bound[0].value, "école");
  EXPECT_EQ(bound[1].column, 0u);
  EXPECT_EQ(bound[1].value, "1999");
  EXPECT_EQ(bound[2].column, 3u);  // non-ASCII bytes compared exactly
  EXPECT_EQ(bound[2].value, "b");
}

TEST(Collections, LowercaseAllKeepsOrder) {
  EXPECT_EQ(ui::table::lowercase_all({"ÉCOLE", "Abc", ""}), (std::vector<std::string>{"école", "abc", ""}));
}

TEST(Collections, RunTextsJoinWithNothingBetween) {
  using ui::markdown::inline_::InlineRun;
  // The text already in out must survive, which shows that the call appends. The link target of
  // the first run is not written.
  std::string out = ">";
  ui::markdown::join_run_texts({InlineRun{"a", "https://x", {}}, InlineRun{"", std::nullopt, {}},
                                InlineRun{"b", std::nullopt, {}}},
                               out);
  EXPECT_EQ(out, ">ab");
}

TEST(Collections, ContoursMoveByTheOffsetInOrder) {
  using ui::math::Contour;
  const std::vector<Contour> in = {Contour{{0.f, 0.f}, {1.f, 2.f}}, Contour{{-1.f, 0.5f}}};
  const auto moved = ui::math::draw::translate_contours(in, 2.f, -1.f);
  const std::vector<Contour> want = {Contour{{2.f, -1.f}, {3.f, 1.f}}, Contour{{1.f, -0.5f}}};
  EXPECT_EQ(moved, want);
}

}  // namespace

}  // namespace collections_test
