#pragma once
// Layered layout of a graph on a grid of character cells: ranks along the
// flow, slots across it; ranks and slots become grid columns and rows by the
// direction. Sizes and positions are cells; the SVG writer scales them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libdiag/model.hpp"

namespace libdiag::render::graph {

struct NodeDecl {
  std::string label;
  NodeShape shape = NodeShape::box;
};

struct FlatGroup {
  std::vector<std::string> members;  // qualified names, sorted, unique
  std::optional<std::string> label;
};

// The statements flattened: nodes once each in declaration order, edges with
// qualified ends in statement order, groups innermost first.
struct FlatGraph {
  std::vector<std::string> nodes;
  std::vector<GraphEdge> edges;
  std::vector<FlatGroup> groups;
  std::unordered_map<std::string, NodeDecl> decls;
};

struct NodeBox {
  std::vector<std::string> lines;  // as displayed
  std::uint64_t text_width = 1;
  std::uint64_t width = 5;
  std::uint64_t height = 3;
};

struct CellPos {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  friend bool operator==(const CellPos&, const CellPos&) = default;
};

struct GraphLayout {
  FlatGraph graph;
  std::vector<std::uint64_t> column_x;
  std::vector<std::uint64_t> row_y;
  std::unordered_map<std::string, CellPos> positions;
  std::unordered_map<std::string, NodeBox> boxes;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool horizontal = false;  // right or left
  bool reversed = false;    // left or up
};

// Absent when the graph has no node at all.
std::optional<GraphLayout> layout_graph(const GraphDiagram& graph, std::uint64_t max_width,
                                        std::uint64_t max_height);

FlatGraph flatten(const GraphDiagram& graph);
// The one-line label with its shape decoration, e.g. "< Choice >" for a diamond.
std::string display_label(const NodeDecl& decl);
// At most n characters; a longer text keeps n - 1 and gains "…". n = 0 keeps all.
std::string truncate_label(std::string_view text, std::uint64_t n);
NodeBox measure_node(const NodeDecl& decl, std::uint64_t max_text_width);

}  // namespace libdiag::render::graph
