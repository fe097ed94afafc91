#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libdiag/diagram.hpp"

namespace {

using namespace libdiag;

TEST(Entries, SvgOnlyForGraphsWithNodes) {
  struct Case {
    std::string src;
    bool svg;
  };
  const std::vector<Case> cases = {
      {"", false}, {"\n# c\n// d\n", false}, {"g {\n}", false}, {"seq\nA -> B: x", false},
      {"tree\na", false}, {"erd\ntable t {\n}", false}, {"a -> b", true}, {"graph\nn", true},
  };
  for (const auto& k : cases) {
    const auto svg = diagram_to_svg(k.src);
    ASSERT_TRUE(svg) << k.src;
    EXPECT_EQ(!svg->empty(), k.svg) << k.src;
    if (k.svg) {
      EXPECT_TRUE(svg->starts_with("<?xml")) << k.src;
    }
  }
}

TEST(Entries, ParseErrorsReachBothEntriesUnchanged) {
  for (const std::string src : {"9lives", "seq\nA => B: x", "erd\ntable{", "tree\na\n   b\n  c"}) {
    const auto svg = diagram_to_svg(src);
    const auto text = diagram_to_text(src, 80, 24);
    ASSERT_FALSE(svg);
    ASSERT_FALSE(text);
    EXPECT_EQ(svg.error().text(), text.error().text());
  }
  EXPECT_EQ(diagram_to_text("9lives", 80, 24).error().text(), "expected node name, found 9lives at byte 0");
}

TEST(Entries, SizeReachesOnlyTheGraphRenderer) {
  for (const std::string src : {"seq\nA -> B: a rather long message label", "tree\na\n  b c d e f g",
                                "erd\ntable long_table_name {\n  id: int PK NN\n}"}) {
    const auto small = diagram_to_text(src, 1, 1);
    const auto large = diagram_to_text(src, 500, 500);
    ASSERT_TRUE(small && large);
    EXPECT_EQ(*small, *large) << src;
    EXPECT_FALSE(small->empty());
  }
  const std::string graph = "a: a long label here\nb: another long label";
  EXPECT_NE(*diagram_to_text(graph, 20, 5), *diagram_to_text(graph, 500, 500));
}

TEST(Entries, ModelEntriesMatchSourceEntries) {
  const std::string src = "dir: right\na -> b: x\nb -> c";
  const auto d = parse_diagram(src);
  ASSERT_TRUE(d);
  EXPECT_EQ(render_svg(*d), *diagram_to_svg(src));
  EXPECT_EQ(graph_to_svg(std::get<GraphDiagram>(*d)), render_svg(*d));
  EXPECT_EQ(render_text(*d, 100, 40), *diagram_to_text(src, 100, 40));
  EXPECT_EQ(render_svg(Diagram{SeqDiagram{}}), "");
}

}  // namespace
