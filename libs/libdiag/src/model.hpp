/*
 * Holds the four diagram kinds as plain value types that the parsers fill and the renderers read.
 * Graph and sequence statements are variants that nest through vectors: a group or block holds a
 * list of the same statement type it is itself an alternative of. Diagram wraps the four kinds in
 * one variant whose index doubles as the kind tag.
 */
#pragma once
// The parsed diagram. Owns all of its texts; lists keep source order and the
// parser never sorts, merges or drops duplicates. Variant indexes equal the
// kind and statement tags.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace libdiag {

enum class DiagramKind : std::uint8_t { graph = 0, seq = 1, tree = 2, erd = 3 };

enum class GraphDirection : std::uint8_t { down = 0, right = 1, left = 2, up = 3 };
enum class NodeShape : std::uint8_t { box = 0, diamond = 1, circle = 2, dot = 3, cyl = 4, cloud = 5, person = 6 };
// forward "->", backward "<-" (arrow at `from`), plain "--", both "<->".
enum class EdgeKind : std::uint8_t { forward = 0, backward = 1, plain = 2, both = 3 };

struct GraphNode {
  std::string name;
  // No value when the declaration has neither a label nor continuation lines; continuation lines
  // are joined in with line feeds.
  std::optional<std::string> label;
  NodeShape shape = NodeShape::box;
  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

struct GraphEdge {
  std::string from;  // dotted paths, as written
  std::string to;
  // In a chain such as "a -> b -> c: x" the parser sets this on the last edge, b to c, and leaves
  // it unset on the earlier one.
  std::optional<std::string> label;
  EdgeKind kind = EdgeKind::forward;
  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

// Declared ahead because groups and statements contain each other; std::vector accepts an
// incomplete element type if it is completed before the vector's members are used.
struct GraphStatement;

struct GraphGroup {
  std::string name;
  std::vector<GraphStatement> children;
  std::optional<std::string> label;
  // Defined below GraphStatement, because comparing the children needs the complete type.
  friend bool operator==(const GraphGroup&, const GraphGroup&);
};

struct GraphStatement : std::variant<GraphNode, GraphEdge, GraphGroup> {
  using variant::variant;
  friend bool operator==(const GraphStatement&, const GraphStatement&) = default;
};

inline bool operator==(const GraphGroup& a, const GraphGroup& b) {
  return a.name == b.name && a.children == b.children && a.label == b.label;
}

struct GraphDiagram {
  std::vector<GraphStatement> statements;
  GraphDirection direction = GraphDirection::down;
};

struct SeqMessage {
  std::string from;
  std::string to;
  std::string label;
  bool dashed = false;
  friend bool operator==(const SeqMessage&, const SeqMessage&) = default;
};

struct SeqNote {
  std::vector<std::string> actors;  // one or two
  std::string text;
  friend bool operator==(const SeqNote&, const SeqNote&) = default;
};

enum class SeqBlockKind : std::uint8_t { loop = 0, alt = 1, group = 2 };

struct SeqStatement;

struct SeqElse {
  std::string label;
  std::vector<SeqStatement> body;
};

struct SeqBlock {
  std::string label;
  std::vector<SeqStatement> body;
  // The parser accepts an else after each of the three block kinds, not just alt.
  std::optional<SeqElse> else_branch;
  SeqBlockKind kind = SeqBlockKind::loop;
};

struct SeqStatement : std::variant<SeqMessage, SeqNote, SeqBlock> {
  using variant::variant;
};

struct SeqDiagram {
  std::vector<SeqStatement> statements;
  // No value without an actors line; an actors line that names nobody gives an empty list instead.
  std::optional<std::vector<std::string>> actors;
};

struct TreeNode {
  std::string key;
  std::vector<TreeNode> children;
  std::optional<std::string> label;
};

struct TreeDiagram {
  std::vector<TreeNode> roots;
};

enum class ErdConstraint : std::uint8_t { pk = 0, fk = 1, uk = 2, nn = 3 };

struct ErdField {
  std::string name;
  std::string type;
  std::vector<ErdConstraint> constraints;
};

struct ErdTable {
  std::string name;
  std::vector<ErdField> fields;
};

// one_to_one "--", one_to_many "-<" or "->", many_to_many ">-<".
enum class ErdRelationKind : std::uint8_t { one_to_one = 0, one_to_many = 1, many_to_many = 2 };

// The parser does not check that the named tables and fields are declared.
struct ErdRelation {
  std::string from_table;
  std::string from_field;
  std::string to_table;
  std::string to_field;
  ErdRelationKind kind = ErdRelationKind::one_to_one;
};

struct ErdDiagram {
  std::vector<ErdTable> tables;
  std::vector<ErdRelation> relations;
};

struct Diagram : std::variant<GraphDiagram, SeqDiagram, TreeDiagram, ErdDiagram> {
  using variant::variant;
  // Holds while the alternatives stay in the order of DiagramKind: TreeDiagram has index 2, and so
  // has DiagramKind::tree.
  [[nodiscard]] DiagramKind kind() const noexcept { return static_cast<DiagramKind>(index()); }
};

}  // namespace libdiag
