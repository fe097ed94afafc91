#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "libdiag/diagram.hpp"
#include "libdiag/render/graph/edges.hpp"
#include "libdiag/render/graph/text.hpp"

namespace graph_text_test {

namespace {

using namespace libdiag;
using namespace libdiag::render::graph;

struct Node {
  std::string name;
  std::uint64_t x, y, w, h;
};

// A layout with boxes exactly where a test wants them.
GraphLayout manual(const std::vector<Node>& nodes, std::vector<GraphEdge> edges,
                   std::vector<std::uint64_t> column_x, std::vector<std::uint64_t> row_y, bool reversed = false) {
  GraphLayout l;
  for (const auto& n : nodes) {
    l.graph.nodes.push_back(n.name);
    l.graph.decls[n.name] = NodeDecl{n.name, NodeShape::box};
    l.positions[n.name] = CellPos{n.x, n.y};
    NodeBox b;
    b.lines = {n.name};
    b.text_width = n.w - 4;
    b.width = n.w;
    b.height = n.h;
    l.boxes[n.name] = b;
  }
  l.graph.edges = std::move(edges);
  l.column_x = std::move(column_x);
  l.row_y = std::move(row_y);
  l.reversed = reversed;
  return l;
}

GraphEdge edge(std::string from, std::string to, EdgeKind kind = EdgeKind::forward,
               std::optional<std::string> label = std::nullopt) {
  return GraphEdge{std::move(from), std::move(to), std::move(label), kind};
}

// Edges alone on a blank canvas.
Canvas routed(const GraphLayout& l, GraphDirection dir, std::uint64_t w = 40, std::uint64_t h = 24) {
  Canvas c(w, h);
  route_edges(c, l, dir);
  return c;
}

std::u32string row_of(const Canvas& c, std::uint64_t row, std::uint64_t from, std::uint64_t to) {
  std::u32string s;
  for (auto col = from; col <= to; ++col) s += c.at(col, row);
  return s;
}

std::u32string col_of(const Canvas& c, std::uint64_t col, std::uint64_t from, std::uint64_t to) {
  std::u32string s;
  for (auto row = from; row <= to; ++row) s += c.at(col, row);
  return s;
}

TEST(GraphText, Basics) {
  struct Case {
    std::string src, want;
  };
  const std::vector<Case> cases = {
      {"g {\n}\nh {\n}", ""},
      {"a", "┌───┐\n│ a │\n└───┘"},
      // Lines of 5 and 6 characters: a box 10 wide and 4 high, lines left-aligned at x + 2.
      {"a: \"hello\\nworld!\"", "┌────────┐\n│ hello  │\n│ world! │\n└────────┘"},
      {"a: \"\"", "┌───┐\n│   │\n└───┘"},
  };
  for (const auto& k : cases) {
    const auto t = diagram_to_text(k.src, 80, 40);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, k.want) << k.src;
  }
}

TEST(GraphText, RequestedSizeOnlyShapesTheLayout) {
  const std::string src = "a: a rather long label\nb: another long label";
  const auto wide = diagram_to_text(src, 200, 200);
  const auto narrow = diagram_to_text(src, 10, 2);
  ASSERT_TRUE(wide && narrow);
  EXPECT_EQ(*wide, "┌─────────────────────┐      ┌────────────────────┐\n"
                   "│ a rather long label │      │ another long label │\n"
                   "└─────────────────────┘      └────────────────────┘");
  // Labels cut to one character and gaps of 2: still wider than asked for.
  EXPECT_EQ(*narrow, "┌───┐  ┌───┐\n│ … │  │ … │\n└───┘  └───┘");
}

TEST(GraphText, GroupFrames) {
  struct Case {
    std::vector<Node> nodes;
    std::vector<FlatGroup> groups;
    std::string want;
  };
  const std::vector<Case> cases = {
      // Members spanning (10, 4) to (24, 10): frame (8, 2) to (26, 12), title at column 10.
      {{{"a", 10, 4, 5, 3}, {"b", 18, 8, 7, 3}},
       {{{"a", "b"}, "G"}},
       "\n\n"
       "        ┌-G---------------┐\n"
       "        :                 :\n"
       "        : ┌───┐           :\n"
       "        : │ a │           :\n"
       "        : └───┘           :\n"
       "        :                 :\n"
       "        :         ┌─────┐ :\n"
       "        :         │  b  │ :\n"
       "        :         └─────┘ :\n"
       "        :                 :\n"
       "        └-----------------┘"},
      // A leftmost member at column 1 puts the frame at column 0 and the title at column 2.
      {{{"a", 1, 2, 5, 3}}, {{{"a"}, "Title longer than frame"}},
       "┌-Title longer than frame\n:      :\n:┌───┐ :\n:│ a │ :\n:└───┘ :\n:      :\n└------┘"},
      // No members: nothing at all.
      {{{"a", 2, 2, 5, 3}}, {{{}, "Lost"}}, "\n\n  ┌───┐\n  │ a │\n  └───┘"},
      // A parent with the same members draws last and covers the nested title.
      {{{"a", 2, 2, 5, 3}}, {{{"a"}, "inner"}, {{"a"}, "outer"}},
       "┌-outer-┐\n:       :\n: ┌───┐ :\n: │ a │ :\n: └───┘ :\n:       :\n└-------┘"},
  };
  for (const auto& k : cases) {
    auto l = manual(k.nodes, {}, {0}, {0});
    l.graph.groups = k.groups;
    Canvas c(40, 16);
    draw_graph_layout(c, l, GraphDirection::down);
    EXPECT_EQ(c.to_text(), k.want);
  }
}

TEST(EdgeRoutes, StraightHorizontalByKind) {
  struct Case {
    EdgeKind kind;
    std::u32string row;  // columns 4 to 11 of row 1
  };
  const std::vector<Case> cases = {
      {EdgeKind::forward, U" ─────> "},
      {EdgeKind::backward, U" <───── "},
      {EdgeKind::plain, U" ────── "},
      {EdgeKind::both, U" <────> "},
  };
  for (const auto& k : cases) {
    const auto l = manual({{"a", 0, 0, 5, 3}, {"b", 11, 0, 5, 3}}, {edge("a", "b", k.kind)}, {0, 11}, {0});
    const auto c = routed(l, GraphDirection::right);
    EXPECT_EQ(row_of(c, 1, 4, 11), k.row) << static_cast<int>(k.kind);
  }
}

TEST(EdgeRoutes, AdjacentHorizontalLabelsAreShortened) {
  for (const auto& [label, shown] : std::vector<std::pair<std::string, std::u32string>>{
           {"hello", U"─hello─>"}, {"0123456789", U"─012345>"}}) {
    const auto l = manual({{"a", 0, 0, 5, 3}, {"b", 13, 0, 5, 3}},
                          {edge("a", "b", EdgeKind::forward, label)}, {0, 13}, {0});
    const auto c = routed(l, GraphDirection::right);
    EXPECT_EQ(row_of(c, 1, 5, 12), shown) << label;
  }
}

TEST(EdgeRoutes, AdjacentHorizontalJog) {
  // Target one rank right and one row lower: the jog stands two cells before its column.
  const auto l = manual({{"a", 0, 0, 5, 3}, {"b", 11, 6, 5, 3}}, {edge("a", "b", EdgeKind::both, "xy")},
                        {0, 11}, {0, 6});
  const auto c = routed(l, GraphDirection::right);
  EXPECT_EQ(row_of(c, 1, 5, 9), U"<───┐");
  EXPECT_EQ(col_of(c, 9, 2, 7), U"│││││└");
  // The label sits beside the first run, on the side the line turns to.
  EXPECT_EQ(row_of(c, 2, 6, 7), U"xy");
  EXPECT_EQ(row_of(c, 7, 9, 10), U"└>");
}

TEST(EdgeRoutes, VerticalAdjacent) {
  {
    const auto l = manual({{"a", 0, 0, 5, 3}, {"b", 0, 6, 5, 3}}, {edge("a", "b", EdgeKind::forward, "L")},
                          {0}, {0, 6});
    const auto c = routed(l, GraphDirection::down);
    EXPECT_EQ(col_of(c, 2, 3, 5), U"││v");
    EXPECT_EQ(c.at(4, 4), U'L');
  }
  {
    const auto l = manual({{"a", 0, 0, 5, 3}, {"b", 11, 6, 5, 3}}, {edge("a", "b")}, {0, 11}, {0, 6});
    const auto c = routed(l, GraphDirection::down);
    EXPECT_EQ(c.at(2, 3), U'│');
    EXPECT_EQ(row_of(c, 4, 2, 13), U"└──────────┐");
    EXPECT_EQ(c.at(13, 5), U'v');
  }
  {
    // Direction up: the source lies below; "<-" puts the head at the source's top.
    const auto l = manual({{"a", 0, 6, 5, 3}, {"b", 11, 0, 5, 3}}, {edge("a", "b", EdgeKind::backward)}, {0, 11},
                          {0, 6}, true);
    const auto c = routed(l, GraphDirection::up);
    EXPECT_EQ(row_of(c, 4, 2, 13), U"┌──────────┘");
    EXPECT_EQ(c.at(2, 5), U'v');
    EXPECT_EQ(c.at(13, 3), U'│');
  }
}

TEST(EdgeRoutes, VerticalBackEdges) {
  // Down: from the second rank back to the first, around the right of both boxes.
  {
    const auto l = manual({{"a", 0, 0, 5, 3}, {"b", 0, 6, 5, 3}}, {edge("b", "a", EdgeKind::forward, "back")}, {0},
                          {0, 6});
    const auto c = routed(l, GraphDirection::down);
    EXPECT_EQ(row_of(c, 1, 5, 6), U"<┐");
    EXPECT_EQ(col_of(c, 6, 1, 7), U"┐│││││┘");
    EXPECT_EQ(row_of(c, 7, 5, 6), U"─┘");
    // Right-aligned against the detour column 6: starts at 6 - 4 - 1 = 1.
    EXPECT_EQ(row_of(c, 4, 0, 5), U" back ");
  }
  // Up: the back edge's source lies above its target.
  {
    const auto l = manual({{"a", 0, 0, 5, 3}, {"b", 0, 6, 5, 3}}, {edge("a", "b", EdgeKind::forward, "longer")},
                          {0}, {0, 6}, true);
    const auto c = routed(l, GraphDirection::up);
    EXPECT_EQ(c.at(6, 1), U'┐');
    EXPECT_EQ(c.at(6, 7), U'┘');
    EXPECT_EQ(c.at(5, 7), U'<');
    EXPECT_EQ(row_of(c, 4, 0, 5), U"longer");  // 6 - 6 - 1 saturates to column 0
  }
}

TEST(EdgeRoutes, HorizontalBackEdgeRunsBelow) {
  // From the third rank back to the first, a box of the second rank in between.
  const auto l = manual({{"a", 0, 0, 5, 3}, {"m", 11, 2, 5, 3}, {"c", 22, 0, 5, 3}},
                        {edge("c", "a", EdgeKind::backward, "lbl")}, {0, 11, 22}, {0});
  const auto c = routed(l, GraphDirection::right);
  // Below the middle box (rows 2..4): row 6.
  EXPECT_EQ(col_of(c, 22, 3, 6), U"^││┘");
  EXPECT_EQ(col_of(c, 4, 3, 6), U"│││└");
  EXPECT_EQ(row_of(c, 6, 4, 22), U"└─lbl─────────────┘");
}

TEST(EdgeRoutes, LeftFlowTakesTheBackwardRoute) {
  // dir: left mirrors ranks: a (rank 0) at the right, b (rank 1) left of it.
  const auto t = diagram_to_text("dir: left\na -> b", 80, 40);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, "┌───┐      ┌───┐\n│ b │      │ a │\n└───┘      └───┘\n    ^      │\n    └──────┘");
}

TEST(EdgeRoutes, LongRoutes) {
  {
    // Right: from rank 0 to rank 2 past a box of rank 1.
    const auto l = manual({{"a", 0, 0, 5, 3}, {"m", 11, 0, 5, 3}, {"z", 22, 0, 5, 3}},
                          {edge("a", "z", EdgeKind::forward, "far")}, {0, 11, 22}, {0});
    const auto c = routed(l, GraphDirection::right);
    EXPECT_EQ(row_of(c, 1, 5, 9), U"────┐");
    EXPECT_EQ(col_of(c, 9, 1, 4), U"┐││└");
    EXPECT_EQ(row_of(c, 4, 9, 20), U"└─far──────┘");
    EXPECT_EQ(row_of(c, 1, 20, 21), U"┌>");
  }
  {
    // Down: from rank 0 to rank 2.
    const auto l = manual({{"a", 0, 0, 5, 3}, {"m", 0, 6, 5, 3}, {"z", 0, 12, 5, 3}},
                          {edge("a", "z", EdgeKind::both, "far")}, {0}, {0, 6, 12});
    const auto c = routed(l, GraphDirection::down);
    EXPECT_EQ(col_of(c, 2, 3, 4), U"^└");
    EXPECT_EQ(row_of(c, 4, 2, 6), U"└───┐");
    EXPECT_EQ(col_of(c, 6, 4, 10), U"┐│││││┘");
    EXPECT_EQ(row_of(c, 10, 2, 6), U"far─┘");  // right-aligned label over the corner
    EXPECT_EQ(c.at(2, 11), U'v');
  }
  {
    // Up: the source lies at the bottom; without a target arrow the last cell is a line.
    const auto l = manual({{"a", 0, 12, 5, 3}, {"m", 0, 6, 5, 3}, {"z", 0, 0, 5, 3}},
                          {edge("a", "z", EdgeKind::plain)}, {0}, {0, 6, 12}, true);
    const auto c = routed(l, GraphDirection::up);
    EXPECT_EQ(col_of(c, 2, 3, 4), U"│└");
    EXPECT_EQ(row_of(c, 4, 2, 6), U"└───┐");
    EXPECT_EQ(col_of(c, 6, 4, 10), U"┐│││││┘");
    EXPECT_EQ(row_of(c, 10, 2, 6), U"┌───┘");
    EXPECT_EQ(c.at(2, 11), U'│');
  }
}

TEST(EdgeRoutes, StackedAndSideBySide) {
  {
    // Horizontal flow, one box above the other in a column.
    const auto l = manual({{"a", 0, 0, 5, 3}, {"b", 0, 6, 7, 3}}, {edge("a", "b", EdgeKind::both, "s")}, {0},
                          {0, 6});
    const auto c = routed(l, GraphDirection::right);
    // Jog on the row under the source; the source head replaces the first corner.
    EXPECT_EQ(row_of(c, 3, 2, 3), U"^┐");
    EXPECT_EQ(col_of(c, 3, 3, 5), U"┐│v");
    EXPECT_EQ(c.at(5, 4), U's');
  }
  {
    // Vertical flow, boxes side by side on one rank, middle rows equal.
    const auto l = manual({{"a", 0, 0, 5, 3}, {"b", 11, 0, 5, 3}}, {edge("a", "b", EdgeKind::forward, "sb")},
                          {0, 11}, {0});
    const auto c = routed(l, GraphDirection::down);
    EXPECT_EQ(row_of(c, 1, 5, 10), U"─────>");
    EXPECT_EQ(row_of(c, 3, 6, 7), U"sb");
  }
}

TEST(EdgeRoutes, CrossingsAndMissingEnds) {
  // A later straight run replaces a crossing cell; a later corner on a line becomes a T.
  const auto l = manual({{"a", 0, 0, 5, 3}, {"b", 0, 6, 5, 3}, {"c", 11, 6, 5, 3}},
                        {edge("a", "b"), edge("a", "c"), edge("a", "ghost", EdgeKind::forward, "never")}, {0, 11},
                        {0, 6});
  const auto c = routed(l, GraphDirection::down);
  EXPECT_EQ(c.at(2, 4), U'├');
  const auto text = c.to_text();
  EXPECT_EQ(text.find("never"), std::string::npos);
  EXPECT_FALSE(edge_endpoints(l, edge("a", "ghost")));
}

TEST(EdgeRoutes, ClearRowsAndColumns) {
  const auto l = manual({{"a", 0, 0, 5, 3}, {"b", 8, 4, 5, 3}}, {}, {0}, {0});
  EXPECT_EQ(clear_row_below(l, 0, 5), 4u);
  EXPECT_EQ(clear_row_below(l, 0, 9), 8u);
  EXPECT_EQ(clear_row_below(l, 5, 8), 1u);
  EXPECT_EQ(clear_column_right(l, 0, 4), 6u);
  EXPECT_EQ(clear_column_right(l, 2, 5), 14u);
  EXPECT_EQ(clear_column_right(l, 3, 4), 1u);
}

}  // namespace

}  // namespace graph_text_test
