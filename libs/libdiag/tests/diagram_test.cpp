/*
 * Exercises the entry points that turn diagram source or a parsed model into SVG or text. Sources
 * go through both entries to compare results and errors, and oversized ones must be refused by
 * their cell count before the drawing is held in memory. The memory check resets and reads figures
 * that Linux keeps under /proc for the whole process, so its steps must stay in order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "libdiag/diagram.hpp"

namespace diagram_test {

namespace {

using namespace libdiag;

TEST(Entries, SvgOnlyForGraphsWithNodes) {
  struct Case {
    std::string src;
    bool svg;
  };
  // A source that has no SVG form still succeeds, with an empty string; only a parse failure is an
  // error.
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
  // One broken source per diagram kind. In the tree, c is indented by 2, which matches neither a
  // at 0 nor b at 3.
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
  // Width 20 cannot hold both full labels side by side, so the small drawing has to differ from
  // the large one.
  const std::string graph = "a: a long label here\nb: another long label";
  EXPECT_NE(*diagram_to_text(graph, 20, 5), *diagram_to_text(graph, 500, 500));
}

// A text drawing whose grid would pass max_text_cells is refused with an
// error instead of being held in memory; the same diagrams drawn through the
// parsed model are not bounded.
TEST(Entries, OversizedTextDrawingsAreRefused) {
  const std::string wide(2100, 'w');
  std::string seq = "seq\nA -> B: " + wide + "\n";
  for (int i = 0; i < 1100; ++i) seq += "A -> B: x\n";
  std::string erd = "erd\ntable t {\n  " + wide + ": int\n";
  // Wide and tall at once: more than 2100 columns by more than 2100 rows is over 4410000 cells.
  for (int i = 0; i < 2100; ++i) erd += "  f" + std::to_string(i) + ": int\n";
  erd += "}\n";
  std::string graph = "n0: " + wide + "\n";
  // The chain gives each of its 701 nodes a rank of its own, and the one wide label sets the width
  // of the whole grid.
  for (int i = 0; i < 700; ++i) graph += "n" + std::to_string(i) + " -> n" + std::to_string(i + 1) + "\n";
  for (const std::string* src : {&seq, &erd, &graph}) {
    // Bounds this large keep the graph from being shrunk until it fits under the limit.
    const auto text = diagram_to_text(*src, 1'000'000, 1'000'000);
    ASSERT_FALSE(text) << src->substr(0, 20);
    EXPECT_TRUE(text.error().text().starts_with("drawing of ")) << text.error().text();
    EXPECT_TRUE(text.error().text().ends_with(" cells exceeds the limit of 4194304 cells")) << text.error().text();
  }
  const auto d = parse_diagram(seq);
  ASSERT_TRUE(d);
  EXPECT_GT(render_text(*d, 80, 24).size(), 4'194'304u);
  // A graph bounded by the size arguments fits.
  const auto bounded = diagram_to_text(graph, 200, 100);
  ASSERT_TRUE(bounded) << bounded.error().text();
  EXPECT_FALSE(bounded->empty());
}

// A size of this process's status in KiB ("VmRSS:" resident, "VmHWM:" its peak), or -1.
long status_kib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // std::stol skips the blanks after the field name and stops at the unit, so "VmRSS:   5120 kB"
  // gives 5120.
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  return -1;
}

// A 100 KB source whose drawing would take gigabytes is refused within megabytes.
TEST(Entries, AHugeTextDrawingIsRefusedWithoutItsMemory) {
  std::string seq = "seq\nA -> B: " + std::string(50'000, 'w') + "\n";
  // Even at one row per message, 5000 rows of 50000 columns make 250 million cells.
  for (int i = 0; i < 5'000; ++i) seq += "A -> B: x\n";
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from the resident size
  // Taken once the source string is built, so that its own memory does not count towards the
  // growth.
  const long before = status_kib("VmRSS:");
  const auto text = diagram_to_text(seq, 1'000'000, 1'000'000);
  const long peak = status_kib("VmHWM:");
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().text().ends_with(" cells exceeds the limit of 4194304 cells")) << text.error().text();
  // A failed reading is -1 and would make the difference below meaningless.
  ASSERT_GT(before, 0);
  EXPECT_LT(peak - before, 64 * 1024) << "KiB above the resident size at the start";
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

}  // namespace diagram_test
