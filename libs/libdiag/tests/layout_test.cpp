/*
 * Checks how a parsed graph becomes a grid of boxes: which nodes exist and in what order, where
 * each one lands, how big its box is and how wide the gaps are. Sources pass through graph_of and
 * lay, and the result is compared field by field or as the compact text from placed. Most expected
 * coordinates build on boxes of 5 by 3 for one-letter names, with 6 cells between columns and 3
 * between rows. A low maximum width shrinks column gaps first and labels after that.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libdiag/parse.hpp"
#include "libdiag/render/graph/layout.hpp"

namespace layout_test {

namespace {

using namespace libdiag::render::graph;
using libdiag::GraphDiagram;

GraphDiagram graph_of(const std::string& src) {
  auto d = libdiag::parse_diagram(src);
  EXPECT_TRUE(d) << (d ? "" : d.error().text());
  // std::get throws for any other kind of diagram, so each source must be a graph; an empty source
  // parses as one too.
  return std::get<GraphDiagram>(*d);
}

// The largest signed 64-bit value, far above any size reached here, so no shrinking sets in.
constexpr std::uint64_t unbounded = 9223372036854775807ULL;

GraphLayout lay(const std::string& src, std::uint64_t w = unbounded, std::uint64_t h = unbounded) {
  auto l = layout_graph(graph_of(src), w, h);
  EXPECT_TRUE(l);
  // EXPECT_TRUE does not stop the test, so a missing layout becomes an empty one instead of being
  // dereferenced.
  return l ? std::move(*l) : GraphLayout{};
}

// "name@x,y wxh" per node, in node order.
std::string placed(const GraphLayout& l) {
  std::string out;
  for (const auto& n : l.graph.nodes) {
    const auto p = l.positions.at(n);
    const auto& b = l.boxes.at(n);
    out += (out.empty() ? "" : " ") + n + "@" + std::to_string(p.x) + "," + std::to_string(p.y) + " " +
           std::to_string(b.width) + "x" + std::to_string(b.height);
  }
  return out;
}

TEST(Layout, NoNodesGivesNothing) {
  // Groups alone, even nested ones, do not count as nodes, so there is no layout to return.
  EXPECT_FALSE(layout_graph(graph_of(""), unbounded, unbounded));
  EXPECT_FALSE(layout_graph(graph_of("g {\n}\nh {\ni {\n}\n}"), unbounded, unbounded));
}

TEST(Layout, DiamondGraphDown) {
  const auto l = lay("a -> b\na -> c\nb -> d\nc -> d");
  EXPECT_EQ(l.graph.nodes, (std::vector<std::string>{"a", "b", "c", "d"}));
  // The second column starts at 5 + 6 = 11, and each row 3 + 3 = 6 below the one before.
  EXPECT_EQ(l.column_x, (std::vector<std::uint64_t>{0, 11}));
  EXPECT_EQ(l.row_y, (std::vector<std::uint64_t>{0, 6, 12}));
  EXPECT_EQ(placed(l), "a@0,0 5x3 b@0,6 5x3 c@11,6 5x3 d@0,12 5x3");
  // The extent reaches two cells past the last box: 11 + 5 + 2 = 18, and 12 + 3 + 2 = 17 for the
  // height.
  EXPECT_EQ(l.width, 18u);
  EXPECT_EQ(l.height, 17u);
  EXPECT_FALSE(l.horizontal);
  EXPECT_FALSE(l.reversed);
}

TEST(Layout, DirectionsMirrorAndTurnTheGrid) {
  struct Case {
    std::string src, want;
  };
  // Up and left put rank 0 at the far end, so a stands at row 12 or column 11. In the centring
  // case b has 13 - 5 = 8 spare cells and moves in by half of them, to x = 4. In the last case e
  // stays under d in the fourth slot although the three before it are empty.
  const std::vector<Case> cases = {
      {"dir: up\na -> b\na -> c\nb -> d\nc -> d", "a@0,12 5x3 b@0,6 5x3 c@11,6 5x3 d@0,0 5x3"},
      {"dir: right\na -> b\na -> c", "a@0,0 5x3 b@11,0 5x3 c@11,6 5x3"},
      {"dir: left\na -> b\na -> c", "a@11,0 5x3 b@0,0 5x3 c@0,6 5x3"},
      // Ranks follow the flow: "<-" runs from its right end to its left end.
      {"a <- b", "a@0,6 5x3 b@0,0 5x3"},
      // The search from a keeps a to b and drops b to a.
      {"a -> b\nb -> a", "a@0,0 5x3 b@0,6 5x3"},
      {"a -> a", "a@0,0 5x3"},
      // Undeclared ends come after declared nodes, in edge order.
      {"x -> y\nm\nn", "m@0,0 5x3 n@11,0 5x3 x@22,0 5x3 y@22,6 5x3"},
      // A wide node centres the narrower ones of its column.
      {"a: abcdefghi\na -> b", "a@0,0 13x3 b@4,6 5x3"},
      // Desired slots may leave gaps.
      {"a\nb\nc\nd\nd -> e", "a@0,0 5x3 b@11,0 5x3 c@22,0 5x3 d@33,0 5x3 e@33,6 5x3"},
  };
  for (const auto& k : cases) EXPECT_EQ(placed(lay(k.src)), k.want) << k.src;
}

TEST(Layout, FlatteningQualifiesNamesInGroups) {
  // Inside g a plain name gains the prefix "g.", while other.m already has a dot and keeps its
  // name. The final n stands outside the group and is therefore a separate node.
  const auto l = lay("g: G {\nn\nn -> other.m\nh {\nk\n}\n}\nn [circle]");
  EXPECT_EQ(l.graph.nodes, (std::vector<std::string>{"g.n", "g.h.k", "n", "other.m"}));
  ASSERT_EQ(l.graph.edges.size(), 1u);
  EXPECT_EQ(l.graph.edges[0].from, "g.n");
  EXPECT_EQ(l.graph.edges[0].to, "other.m");
  ASSERT_EQ(l.graph.groups.size(), 2u);
  // A nested group comes before its parent, and the parent's list takes in the nested members. An
  // edge end written in the group, such as other.m, counts as a member too.
  EXPECT_EQ(l.graph.groups[0].members, (std::vector<std::string>{"g.h.k"}));
  EXPECT_EQ(l.graph.groups[1].members, (std::vector<std::string>{"g.h.k", "g.n", "other.m"}));
  EXPECT_EQ(l.graph.groups[1].label, "G");
  EXPECT_EQ(l.graph.decls.at("g.n").label, "n");
  EXPECT_EQ(l.graph.decls.at("other.m").label, "m");
  EXPECT_EQ(l.graph.decls.at("n").shape, libdiag::NodeShape::circle);
}

TEST(Layout, RedeclarationKeepsWhatIsNotGiven) {
  const auto l = lay("a [cyl]: Store\na\nb [dot]\nb: B");
  EXPECT_EQ(l.graph.nodes, (std::vector<std::string>{"a", "b"}));
  // A later declaration without a shape brings back the box, whereas the label stays until a new
  // one is given.
  EXPECT_EQ(l.graph.decls.at("a").shape, libdiag::NodeShape::box);
  EXPECT_EQ(l.graph.decls.at("a").label, "Store");
  EXPECT_EQ(l.graph.decls.at("b").shape, libdiag::NodeShape::box);
  EXPECT_EQ(l.graph.decls.at("b").label, "B");
}

TEST(Layout, LabelsAndShapes) {
  struct Case {
    std::string src;
    std::vector<std::string> lines;
    std::uint64_t width, height;
  };
  // The width is the longest line, marks included, plus 4: "< Choice >" has 10 characters and
  // gives 14. The height is the number of lines plus 2. Marks appear only around a single line,
  // and an empty label is still one line, at least one cell wide.
  const std::vector<Case> cases = {
      {"a [diamond]: Choice", {"< Choice >"}, 14, 3},
      {"a [circle]", {"( a )"}, 9, 3},
      {"a [dot]", {"* a"}, 7, 3},
      {"a [cyl]", {"= a ="}, 9, 3},
      {"a [cloud]", {"~ a ~"}, 9, 3},
      {"a [person]", {"@ a"}, 7, 3},
      {"a [cyl]: \"top\\n  second \"", {"top", "second"}, 10, 4},
      {"a: \"\"", {""}, 5, 3},
      {"a: caf\u00e9", {"caf\u00e9"}, 8, 3},
  };
  for (const auto& k : cases) {
    const auto l = lay(k.src);
    const auto& b = l.boxes.at("a");
    EXPECT_EQ(b.lines, k.lines) << k.src;
    EXPECT_EQ(b.width, k.width) << k.src;
    EXPECT_EQ(b.height, k.height) << k.src;
  }
}

TEST(Layout, EdgeLabelsWidenHorizontalGaps) {
  // The label "hello" needs a gap of 8 rather than 6, so b starts at 5 + 8 = 13, while "hi" fits
  // the usual gap. With left flow the labelled gap is the last one: 11 + 5 + 8 = 24. Rows are not
  // spread for labels.
  EXPECT_EQ(lay("dir: right\na -> b: hello").column_x, (std::vector<std::uint64_t>{0, 13}));
  EXPECT_EQ(lay("dir: right\na -> b: hi").column_x, (std::vector<std::uint64_t>{0, 11}));
  EXPECT_EQ(lay("dir: right\nb <- a: hello").column_x, (std::vector<std::uint64_t>{0, 13}));
  EXPECT_EQ(lay("dir: left\na -> b: hello\nb -> c").column_x, (std::vector<std::uint64_t>{0, 11, 24}));
  EXPECT_EQ(lay("a -> b: hello").row_y, (std::vector<std::uint64_t>{0, 6}));
}

TEST(Layout, NarrowMaximumShrinksGapsThenLabels) {
  // Two columns of label width 10: t = 14 + 14 + 4 = 32, one gap of 6.
  const std::string src = "a: aaaaaaaaaa\nb: bbbbbbbbbb";
  EXPECT_EQ(lay(src, 38).column_x, (std::vector<std::uint64_t>{0, 20}));
  EXPECT_EQ(lay(src, 36).column_x, (std::vector<std::uint64_t>{0, 18}));  // gap 6 * 4 / 6
  EXPECT_EQ(lay(src, 34).column_x, (std::vector<std::uint64_t>{0, 16}));  // 6 * 2 / 6
  // The cap is (33 - 14) / 2 = 9, rounded down, so each box is 13 wide and b starts at 13 + 2 =
  // 15.
  EXPECT_EQ(lay(src, 33).column_x, (std::vector<std::uint64_t>{0, 15}));  // gap 2, labels cut to 9
  // 30 cells: cap = (30 - (2 + 8 + 4)) / 2 = 8.
  const auto l = lay(src, 30);
  EXPECT_EQ(l.boxes.at("a").lines, (std::vector<std::string>{"aaaaaaa\u2026"}));
  EXPECT_EQ(l.boxes.at("a").width, 12u);
  EXPECT_EQ(l.column_x, (std::vector<std::uint64_t>{0, 14}));
  // Nothing left: labels keep one character.
  EXPECT_EQ(lay(src, 0).boxes.at("b").lines, (std::vector<std::string>{"\u2026"}));
}

TEST(Layout, CapKeepsTruncationToTheColumn) {
  const auto l = lay("a: abcdefghij", 12);
  // cap = (12 - 8) / 1 = 4: three characters and an ellipsis.
  EXPECT_EQ(l.boxes.at("a").lines, (std::vector<std::string>{"abc\u2026"}));
  EXPECT_EQ(l.boxes.at("a").width, 8u);
}

TEST(Layout, LowMaximumHeightNarrowsTheRowGap) {
  // Three rows of height 3: 9 + 9 + 1 = 19.
  EXPECT_EQ(lay("a -> b\nb -> c", unbounded, 19).row_y, (std::vector<std::uint64_t>{0, 6, 12}));
  // One row short of 19, the gap drops from 3 to 2 and the rows start 3 + 2 = 5 apart.
  EXPECT_EQ(lay("a -> b\nb -> c", unbounded, 18).row_y, (std::vector<std::uint64_t>{0, 5, 10}));
  EXPECT_EQ(lay("a", unbounded, 0).row_y, (std::vector<std::uint64_t>{0}));
}

TEST(Layout, Helpers) {
  // A limit of 0 means no limit. Otherwise it counts characters, not bytes, and the ellipsis takes
  // one of them.
  EXPECT_EQ(truncate_label("abcdef", 0), "abcdef");
  EXPECT_EQ(truncate_label("abcdef", 6), "abcdef");
  EXPECT_EQ(truncate_label("abcdef", 4), "abc\u2026");
  EXPECT_EQ(truncate_label("\u00e9\u00e9\u00e9", 2), "\u00e9\u2026");
  EXPECT_EQ(truncate_label("abc", 1), "\u2026");
}

}  // namespace

}  // namespace layout_test
