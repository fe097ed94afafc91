/*
 * Checks the SVG text written for graph layouts, line by line. Most tests build a GraphLayout by
 * hand, so the expected coordinates depend on the writer and not on the layout step. The numbers
 * follow one scale: a cell is 9 px wide and 18 px high, with a 20 px margin on each side. The last
 * test goes from diagram source to SVG and has two external programs read the result.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libdiag/diagram.hpp"
#include "libdiag/render/graph/svg.hpp"

// Passed on to the child process, so that it runs with this process's environment.
extern char** environ;

namespace svg_test {

namespace {

using namespace libdiag;
using namespace libdiag::render::graph;
namespace fs = std::filesystem;

// A box for manual(), with position and size in layout cells rather than pixels.
struct Node {
  std::string name;
  std::uint64_t x, y, w, h;
  std::vector<std::string> lines = {"n"};
  NodeShape shape = NodeShape::box;
};

// The node's name ties the parts together: it goes into the node list and is the key for its
// declaration, position and box. The boxes are not checked against width and height, so a test may
// pick a drawing size independently.
GraphLayout manual(const std::vector<Node>& nodes, std::vector<GraphEdge> edges, GraphDirection dir,
                   std::uint64_t width = 40, std::uint64_t height = 20) {
  GraphLayout l;
  for (const auto& n : nodes) {
    l.graph.nodes.push_back(n.name);
    l.graph.decls[n.name] = NodeDecl{n.name, n.shape};
    l.positions[n.name] = CellPos{n.x, n.y};
    NodeBox b;
    b.lines = n.lines;
    b.width = n.w;
    b.height = n.h;
    l.boxes[n.name] = b;
  }
  l.graph.edges = std::move(edges);
  l.width = width;
  l.height = height;
  // A direction becomes two flags: right and left are horizontal, left and up are reversed. So up
  // is vertical and reversed, and down is neither.
  l.horizontal = dir == GraphDirection::right || dir == GraphDirection::left;
  l.reversed = dir == GraphDirection::left || dir == GraphDirection::up;
  return l;
}

GraphEdge edge(std::string from, std::string to, EdgeKind kind = EdgeKind::forward,
               std::optional<std::string> label = std::nullopt) {
  return GraphEdge{std::move(from), std::move(to), std::move(label), kind};
}

// getline drops the newline, and the one that ends the document yields no extra empty entry. A \r
// would stay in the line.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The element lines after the fixed head (12 lines) and before "</svg>".
std::vector<std::string> body_of(const GraphLayout& l) {
  auto all = lines_of(write_graph_svg(l));
  // Needs a document of at least 13 lines, since shorter input would make the iterator range
  // invalid.
  return {all.begin() + 12, all.end() - 1};
}

// The size comes from the cells: 7 * 9 + 40 = 103 wide and 5 * 18 + 40 = 130 high.
TEST(Svg, FixedHead) {
  const auto doc = write_graph_svg(manual({{"a", 0, 0, 5, 3}}, {}, GraphDirection::down, 7, 5));
  const auto lines = lines_of(doc);
  // Stops the test before the fixed indexes below could go out of range.
  ASSERT_GE(lines.size(), 14u);
  EXPECT_EQ(lines[0], R"(<?xml version="1.0" encoding="UTF-8"?>)");
  EXPECT_EQ(lines[1], R"(<svg xmlns="http://www.w3.org/2000/svg" width="103.0" height="130.0">)");
  EXPECT_EQ(lines[2], "  <defs>");
  EXPECT_EQ(lines[3], R"(    <marker id="arr" markerWidth="10" markerHeight="7" refX="9" refY="3.5" orient="auto">)");
  EXPECT_EQ(lines[4], R"(      <polygon points="0 0, 10 3.5, 0 7" fill="#555"/>)");
  EXPECT_EQ(lines[6],
            R"(    <marker id="arr-rev" markerWidth="10" markerHeight="7" refX="1" refY="3.5" orient="auto-start-reverse">)");
  // Both markers use the same arrow polygon; they differ in refX and orient.
  EXPECT_EQ(lines[7], lines[4]);
  EXPECT_EQ(lines[9], "  </defs>");
  // Length, beginning and end together pin the long style line without spelling it out. A
  // deliberate change to the styles means counting this length again.
  EXPECT_EQ(lines[10].size(), 476u);
  EXPECT_TRUE(lines[10].starts_with("  <style>rect.node { fill: #fff; stroke: #333; stroke-width: 1.5; } ellipse"));
  EXPECT_TRUE(lines[10].ends_with("text.edge-label { font: 11px sans-serif; fill: #777; }</style>"));
  EXPECT_EQ(lines[11], R"(  <rect width="100%" height="100%" fill="#fafafa"/>)");
  EXPECT_EQ(lines.back(), "</svg>");
  EXPECT_TRUE(doc.ends_with("</svg>\n"));
  EXPECT_EQ(doc.find('\r'), std::string::npos);
}

// The size follows the layout's own width and height, not the boxes: 2 by 2 cells give 58 by 76 px
// although the node is 5 by 3.
TEST(Svg, DocumentSize) {
  struct Case {
    std::uint64_t w, h;
    std::string attrs;
  };
  for (const auto& k : std::vector<Case>{{2, 2, R"(width="58.0" height="76.0")"},
                                          {10, 3, R"(width="130.0" height="94.0")"}}) {
    const auto doc = write_graph_svg(manual({{"a", 0, 0, 5, 3}}, {}, GraphDirection::down, k.w, k.h));
    EXPECT_NE(doc.find(k.attrs), std::string::npos) << k.attrs;
  }
}

// An ampersand is escaped even where it already starts an entity, so the input must be raw text;
// escaping twice would show in the drawing. Non-ASCII characters pass through unchanged.
TEST(Svg, EscapeXml) {
  EXPECT_EQ(escape_xml("a<b & 'c'"), "a&lt;b &amp; &apos;c&apos;");
  EXPECT_EQ(escape_xml("&amp;"), "&amp;amp;");
  EXPECT_EQ(escape_xml("\"x\" > y \u00e9"), "&quot;x&quot; &gt; y \u00e9");
  const auto l = manual({{"a", 0, 0, 9, 3, {"a<b & 'c'"}}}, {}, GraphDirection::down);
  // Nodes come last in the body, so back() is the label. Its x is the middle of a 9-cell box: 20 +
  // 81 / 2 = 60.5.
  EXPECT_EQ(body_of(l).back(),
            R"(  <text class="node-label" x="60.5" y="47.0" text-anchor="middle">a&lt;b &amp; &apos;c&apos;</text>)");
}

TEST(Svg, MarkersByKind) {
  struct Case {
    EdgeKind kind;
    std::string markers;
  };
  // The raw strings use the delimiter x because their text contains a parenthesis followed by a
  // quote, which would end a plain raw string early.
  const std::vector<Case> cases = {
      {EdgeKind::forward, R"x( marker-end="url(#arr)")x"},
      {EdgeKind::backward, R"x( marker-start="url(#arr-rev)")x"},
      {EdgeKind::plain, ""},
      {EdgeKind::both, R"x( marker-start="url(#arr-rev)" marker-end="url(#arr)")x"},
  };
  for (const auto& k : cases) {
    const auto body = body_of(manual({{"a", 0, 0, 8, 3}, {"b", 0, 6, 8, 3}}, {edge("a", "b", k.kind)},
                                     GraphDirection::down));
    // The edge is body[0] because edges are written before nodes. It runs from the bottom of a, 20
    // + 3 * 18 = 74, to the top of b, 20 + 6 * 18 = 128.
    EXPECT_EQ(body[0], R"(  <path class="edge" d="M 56.0,74.0 V 128.0")" + k.markers + "/>");
  }
}

// Covers, for the four directions, a straight edge, one with a bend and one that runs against the
// flow. Whether an edge runs backwards depends on where the boxes lie relative to the direction:
// the same two boxes give a straight line for down and a detour for up.
TEST(Svg, EdgePaths) {
  struct Case {
    GraphDirection dir;
    Node source, target;
    std::string path, label;
  };
  // In the second row the line leaves a at y 74, turns half a cell row further on at 83 and
  // crosses to the middle of b at 20 + 90 + 36 = 146. In the third the right sides are at 92 and
  // 128, so the detour runs at 128 + 18 = 146.
  const std::vector<Case> cases = {
      {GraphDirection::down, {"a", 0, 0, 8, 3}, {"b", 0, 6, 8, 3}, "M 56.0,74.0 V 128.0", R"(x="60.0" y="83.0")"},
      {GraphDirection::down, {"a", 0, 0, 8, 3}, {"b", 10, 6, 8, 3}, "M 56.0,74.0 V 83.0 H 146.0 V 128.0",
       R"(x="60.0" y="79.0")"},
      // Back edge: out of the source's right side, 18 px past the farther box, into the target's right side.
      {GraphDirection::down, {"a", 0, 6, 8, 3}, {"b", 2, 0, 10, 3}, "M 92.0,155.0 H 146.0 V 47.0 H 128.0",
       R"(x="142.0" y="177.5")"},
      {GraphDirection::up, {"a", 0, 6, 8, 3}, {"b", 0, 0, 8, 3}, "M 56.0,128.0 V 74.0", R"(x="60.0" y="137.0")"},
      {GraphDirection::up, {"a", 0, 6, 8, 3}, {"b", 10, 0, 8, 3}, "M 56.0,128.0 V 119.0 H 146.0 V 74.0",
       R"(x="60.0" y="115.0")"},
      {GraphDirection::up, {"a", 0, 0, 8, 3}, {"b", 0, 6, 8, 3}, "M 92.0,47.0 H 110.0 V 155.0 H 92.0",
       R"(x="106.0" y="15.5")"},
      {GraphDirection::right, {"a", 0, 0, 8, 3}, {"b", 12, 0, 8, 3}, "M 92.0,47.0 H 128.0", R"(x="96.5" y="43.0")"},
      {GraphDirection::right, {"a", 0, 0, 8, 3}, {"b", 12, 4, 8, 3}, "M 92.0,47.0 H 96.5 V 119.0 H 128.0",
       R"(x="96.5" y="43.0")"},
      // Back edge: out of the source's bottom, 18 px below the lower box, into the target's bottom.
      {GraphDirection::right, {"a", 12, 0, 8, 3}, {"b", 0, 2, 8, 4}, "M 164.0,74.0 V 146.0 H 56.0 V 128.0",
       R"(x="204.5" y="142.0")"},
      {GraphDirection::left, {"a", 12, 0, 8, 3}, {"b", 0, 0, 8, 3}, "M 128.0,47.0 H 92.0", R"(x="132.5" y="43.0")"},
      {GraphDirection::left, {"a", 12, 0, 8, 3}, {"b", 0, 4, 8, 3}, "M 128.0,47.0 H 123.5 V 119.0 H 92.0",
       R"(x="119.0" y="43.0")"},
      {GraphDirection::left, {"a", 0, 0, 8, 3}, {"b", 12, 0, 8, 3}, "M 56.0,74.0 V 92.0 H 164.0 V 74.0",
       R"(x="24.5" y="88.0")"},
  };
  for (const auto& k : cases) {
    // A plain edge carries no marker attributes, so the path line ends right after d. The label
    // line follows its path directly.
    const auto body = body_of(manual({k.source, k.target}, {edge("a", "b", EdgeKind::plain, "L")}, k.dir));
    EXPECT_EQ(body[0], R"(  <path class="edge" d=")" + k.path + R"("/>)") << static_cast<int>(k.dir);
    EXPECT_EQ(body[1], R"(  <text class="edge-label" )" + k.label + ">L</text>") << static_cast<int>(k.dir);
  }
}

// An edge to an unknown node is dropped along with its label. The first line is therefore the edge
// from b, which starts at the right side of b because it runs backwards, and a node comes straight
// after it.
TEST(Svg, MissingEndsAreLeftOut) {
  const auto body = body_of(manual({{"a", 0, 0, 8, 3}, {"b", 0, 6, 8, 3}},
                                   {edge("a", "ghost", EdgeKind::forward, "lost"), edge("b", "a")},
                                   GraphDirection::down));
  // rfind with position 0 tests for a prefix, so the rest of the path is left open.
  EXPECT_EQ(body[0].rfind(R"(  <path class="edge" d="M 92.0,155.0)", 0), 0u);
  EXPECT_EQ(body[1].rfind("  <rect class=\"node\"", 0), 0u);
}

// The frame lies 10 px outside the members' common bounds. For a and b these run from 20 to 182
// both ways, so the frame starts at 10 and measures 182. A group whose members have no position
// produces neither frame nor label, and groups come before nodes.
TEST(Svg, Groups) {
  auto l = manual({{"a", 0, 0, 8, 3}, {"b", 10, 6, 8, 3}}, {}, GraphDirection::down);
  l.graph.groups.push_back(FlatGroup{{"a", "b"}, "G & co"});
  l.graph.groups.push_back(FlatGroup{{"nowhere"}, "never"});
  l.graph.groups.push_back(FlatGroup{{"b"}, std::nullopt});
  const auto body = body_of(l);
  EXPECT_EQ(body[0], R"(  <rect class="group" x="10.0" y="10.0" width="182.0" height="182.0"/>)");
  EXPECT_EQ(body[1], R"(  <text class="edge-label" x="18.0" y="24.0">G &amp; co</text>)");
  EXPECT_EQ(body[2], R"(  <rect class="group" x="100.0" y="118.0" width="92.0" height="74.0"/>)");
  EXPECT_EQ(body[3].rfind("  <rect class=\"node\"", 0), 0u);
}

// Box, diamond and circle have drawings of their own; the other four shapes share a rectangle with
// square corners. A single label line is centred in the box.
TEST(Svg, NodeShapesAndLabels) {
  const std::vector<std::pair<NodeShape, std::string>> cases = {
      {NodeShape::box, R"(  <rect class="node" x="20.0" y="20.0" width="72.0" height="54.0" rx="3"/>)"},
      {NodeShape::diamond, R"(  <polygon class="node" points="56.0,20.0 92.0,47.0 56.0,74.0 20.0,47.0"/>)"},
      {NodeShape::circle, R"(  <ellipse class="node" cx="56.0" cy="47.0" rx="36.0" ry="27.0"/>)"},
      {NodeShape::dot, R"(  <rect class="node" x="20.0" y="20.0" width="72.0" height="54.0" rx="0"/>)"},
      {NodeShape::cyl, R"(  <rect class="node" x="20.0" y="20.0" width="72.0" height="54.0" rx="0"/>)"},
      {NodeShape::cloud, R"(  <rect class="node" x="20.0" y="20.0" width="72.0" height="54.0" rx="0"/>)"},
      {NodeShape::person, R"(  <rect class="node" x="20.0" y="20.0" width="72.0" height="54.0" rx="0"/>)"},
  };
  for (const auto& [shape, line] : cases) {
    Node n{"a", 0, 0, 8, 3, {"x"}, shape};
    const auto body = body_of(manual({n}, {}, GraphDirection::down));
    ASSERT_EQ(body.size(), 2u);
    EXPECT_EQ(body[0], line);
    EXPECT_EQ(body[1], R"(  <text class="node-label" x="56.0" y="47.0" text-anchor="middle">x</text>)");
  }
  // Several lines are set from the left instead, two cells in: 20 + 9 + 18 = 47. The box top is at
  // 56, the first line at 83, and the rest follow in steps of 18.
  Node three{"a", 1, 2, 10, 5, {"one", "two", "three"}};
  const auto body = body_of(manual({three}, {}, GraphDirection::down));
  ASSERT_EQ(body.size(), 4u);
  EXPECT_EQ(body[1], R"(  <text class="node-label" x="47.0" y="83.0">one</text>)");
  EXPECT_EQ(body[2], R"(  <text class="node-label" x="47.0" y="101.0">two</text>)");
  EXPECT_EQ(body[3], R"(  <text class="node-label" x="47.0" y="119.0">three</text>)");
  // A box without text lines still gets its shape, but no text element.
  Node none{"a", 0, 0, 5, 2, {}};
  EXPECT_EQ(body_of(manual({none}, {}, GraphDirection::down)).size(), 1u);
}

// Gives an empty string if the file cannot be opened, which is enough for a failure message.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a program with its arguments (no shell); its output lands in `log`.
int run(const std::vector<std::string>& args, const fs::path& log) {
  // The pointers refer into args, which has to stay alive until the spawn. The list must end in a
  // null pointer, and the cast is needed because the call takes non-const char pointers.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input, a program that tries to read gets end of file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so this has to come after output 1 is opened;
  // errors then land in the same log.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  // posix_spawnp looks the program up in PATH and returns the error number itself, so errno is not
  // consulted here.
  const int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait while the child is still running, so EINTR means waiting
  // again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Death by a signal becomes -1, so a caller comparing with 0 treats it as a failure like any
  // other.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Needs python3 and rsvg-convert in PATH and fails without them. The sources mix quotes,
// ampersands, angle brackets, multi-line labels, nested groups and non-ASCII text, which would
// break the XML if they were not escaped or encoded properly.
TEST(Svg, DocumentsParseAsXmlAndRender) {
  const std::vector<std::string> sources = {
      "a",
      "a -> b\na -> c\nb -> d\nc -> d: \"join & <merge>\"\nd -> a: 'back'",
      "dir: right\nweb: \"Web \\\"app\\\"\"\napi [diamond]: <Router>\ndb [cyl]\nweb -> api: a&b\napi <-> db\n"
      "db -- web",
      "dir: left\nx [circle]\ny [dot]\nz [cloud]\np [person]\nx -> y -> z\np <- z: \"two\\nlines\"",
      "dir: up\ng: Group \"one\" {\nn1: \"multi\\nline\\nlabel\"\nh: Inner {\nn2\n}\n}\nn0 -> g.n1\ng.n1 -> g.h.n2",
      "cafe: caf\u00e9 \u00e9t\u00e9 \u2192 \U0001F600\ncafe -> b",
  };
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const auto dir = fs::temp_directory_path() / ("libdiag-svg-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto svg = diagram_to_svg(sources[i]);
    // Both checks on the result use ASSERT because the text is written to disk next.
    ASSERT_TRUE(svg) << svg.error().text();
    ASSERT_FALSE(svg->empty());
    const auto file = dir / ("d" + std::to_string(i) + ".svg");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a child process opens it.
    std::ofstream(file, std::ios::binary) << *svg;
    // Both programs write to this log and each run truncates it. The messages below are built on
    // failure, directly after the run they belong to, so they show the right output.
    const auto log = dir / "log.txt";
    EXPECT_EQ(run({"python3", "-c",
                   "import sys, xml.dom.minidom as m; d = m.parse(sys.argv[1]); "
                   "assert d.documentElement.tagName == 'svg'",
                   file.string()},
                  log),
              0)
        << sources[i] << "\n" << slurp(log);
    const auto png = dir / ("d" + std::to_string(i) + ".png");
    EXPECT_EQ(run({"rsvg-convert", "-o", png.string(), file.string()}, log), 0) << sources[i] << "\n" << slurp(log);
    // The exists test comes first because file_size throws for a missing file; a missing picture
    // counts as size 0 and fails the check.
    EXPECT_GT(fs::exists(png) ? fs::file_size(png) : 0, 0u);
  }
  fs::remove_all(dir);
}

}  // namespace

}  // namespace svg_test
