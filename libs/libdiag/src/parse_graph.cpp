/*
 * Picks the diagram kind from the first statement, sends the rest of the source to the parser of
 * that kind, and parses graphs itself. The reader shows a line or statement without moving past
 * it, and each line must be consumed once it is accepted, so an unaccepted line can be looked at
 * again by the next step. Groups recurse through parse_graph_statement, which collects statements
 * until its closing brace or the end of input. The first failure ends the parse and is handed up
 * unchanged until parse_diagram formats it.
 */
#include <string>

#include <fmt/format.h>

#include "libdiag/parse.hpp"
#include "parser/text.hpp"

namespace libdiag {

namespace {

using parser::Cursor;

// The statement must start with "dir:", which the caller has checked, as the first four bytes are
// cut off unseen. The value must match one of the four words exactly, in lower case.
ParseResult<GraphDirection> parse_direction(const Statement& st) {
  const auto value = parser::trim(st.text.substr(4));
  if (value == "down") return GraphDirection::down;
  if (value == "right") return GraphDirection::right;
  if (value == "left") return GraphDirection::left;
  if (value == "up") return GraphDirection::up;
  return parse_fail("graph direction", std::string(st.text), st.line.start);
}

// The part of a statement before its label colon, trimmed, and the optional label.
struct Split {
  std::string_view head;
  std::optional<std::string> label;
};

// Without a label colon the label has no value, which differs from a colon followed by an empty
// label. For "a -> b: calls" the head is "a -> b" and parse_label receives " calls".
Split split_label(std::string_view stmt) {
  const auto colon = find_label_colon(stmt);
  if (!colon) return {parser::trim(stmt), std::nullopt};
  return {parser::trim(stmt.substr(0, *colon)), parse_label(stmt.substr(*colon + 1))};
}

// Reads one operator and its target path onto `edges`; false when no operator follows.
ParseResult<bool> read_operator_and_target(Cursor& c, std::vector<GraphEdge>& edges, const std::string& from) {
  c.skip_blanks();
  EdgeKind kind;
  // "<->" has to be tried before "<-", which is its prefix; otherwise a two-way edge would be read
  // as a backward one with a stray ">" before the target.
  if (c.eat("<->")) kind = EdgeKind::both;
  else if (c.eat("->")) kind = EdgeKind::forward;
  else if (c.eat("<-")) kind = EdgeKind::backward;
  else if (c.eat("--")) kind = EdgeKind::plain;
  else return false;
  c.skip_blanks();
  auto to = parse_path(c);
  if (!to) return parse_fail("edge target", std::string(c.rest()), c.absolute());
  edges.push_back(GraphEdge{from, std::move(*to), std::nullopt, kind});
  return true;
}

// Reads a chain of any length into a local list and appends it to `out` once the whole statement
// has parsed, so a failure adds no edges. The caller consumes the line.
ParseResult<void> parse_edges(const Statement& st, std::vector<GraphStatement>& out) {
  const auto split = split_label(st.text);
  auto c = Cursor::subslice(st.line.text, split.head, st.line.start);
  auto first = parse_path(c);
  if (!first) return parse_fail("edge source", std::string(st.text), st.line.start);
  std::vector<GraphEdge> edges;
  std::string current = std::move(*first);
  for (;;) {
    auto more = read_operator_and_target(c, edges, current);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    // The target becomes the source of the next link: "a -> b -> c" gives the edges a to b and b
    // to c.
    current = edges.back().to;
  }
  c.skip_blanks();
  // A path with no operator after it fails here as well, because a lone name is not an edge.
  if (!c.rest_is_blank() || edges.empty()) {
    return parse_fail("edge statement", std::string(c.rest()), c.absolute());
  }
  // A chain has one label at its end, and it goes to the last edge.
  if (split.label) edges.back().label = split.label;
  for (auto& e : edges) out.emplace_back(std::move(e));
  return {};
}

// Matching is case-sensitive, and "dia" and "diamond" mean the same shape. An unknown word gives
// no value, which parse_node reports as an error.
std::optional<NodeShape> shape_from_word(std::string_view w) {
  if (w == "box") return NodeShape::box;
  if (w == "dia" || w == "diamond") return NodeShape::diamond;
  if (w == "circle") return NodeShape::circle;
  if (w == "dot") return NodeShape::dot;
  if (w == "cyl") return NodeShape::cyl;
  if (w == "cloud") return NodeShape::cloud;
  if (w == "person") return NodeShape::person;
  return std::nullopt;
}

// Parses "name [shape]: label" and then the label lines below it. It consumes all of these lines
// itself, so the caller must not consume the declaration again.
ParseResult<GraphNode> parse_node(DiagramReader& r, const Statement& st) {
  auto split = split_label(st.text);
  auto c = Cursor::subslice(st.line.text, split.head, st.line.start);
  const auto start = c.pos;
  if (!c.eat_ident_start()) return parse_fail("node name", std::string(st.text), st.line.start);
  c.take_ident_rest();
  GraphNode node{std::string(c.slice(start, c.pos)), std::nullopt, NodeShape::box};
  c.skip_blanks();
  if (c.eat("[")) {
    // Kept so that a bad shape is reported where the bracket's content begins, after the cursor
    // has already moved past it.
    const auto after_bracket = c.absolute();
    const auto word_start = c.pos;
    while (!c.at_end() && !c.starts_with("]")) c.bump();
    const auto word = parser::trim(c.slice(word_start, c.pos));
    const auto shape = shape_from_word(word);
    // The shape is checked before the closing bracket: "a []" fails on the empty word, while "a
    // [box" passes here and fails on the missing "]".
    if (!shape) return parse_fail("graph shape", std::string(word), after_bracket);
    node.shape = *shape;
    if (!c.eat("]")) return parse_fail("]", std::string(c.rest()), c.absolute());
    c.skip_blanks();
  }
  if (!c.rest_is_blank()) return parse_fail("end of node declaration", std::string(c.rest()), c.absolute());
  node.label = std::move(split.label);
  r.consume(st.line);

  // Indented lines right after a declaration add lines to its label.
  std::vector<std::string_view> more;
  // Raw lines are read instead of statements because the leading blank decides whether a line
  // belongs to the label. The line that ends the loop is not consumed and goes back to the
  // statement loop.
  while (!r.at_end()) {
    auto line = r.next_line();
    if (!line) return std::unexpected(line.error());
    if (line->text.empty() || (line->text[0] != ' ' && line->text[0] != '\t')) break;
    const auto text = parser::trim(strip_comment(line->text));
    if (text.empty()) break;
    more.push_back(text);
    r.consume(*line);
  }
  if (!more.empty()) {
    // The added lines extend the label, or the name if the label is missing or empty: "db"
    // followed by an indented "primary" gets the label "db", line feed, "primary".
    std::string label = node.label && !node.label->empty() ? *node.label : node.name;
    for (const auto t : more) {
      label += '\n';
      label += t;
    }
    node.label = std::move(label);
  }
  return node;
}

// The statement must end with "{", since its last byte is dropped as the brace. The outermost
// group has depth 0, so 256 nested groups are accepted and the 257th fails, which bounds the
// recursion.
ParseResult<GraphGroup> parse_group(DiagramReader& r, const Statement& st, unsigned depth) {
  if (depth >= max_nesting) return parse_fail("shallower nesting", std::string(st.text), st.line.start);
  const auto header = parser::trim_end(st.text.substr(0, st.text.size() - 1));
  const auto split = split_label(header);
  auto c = Cursor::subslice(st.line.text, split.head, st.line.start);
  const auto start = c.pos;
  if (!c.eat_ident_start()) return parse_fail("group name", std::string(st.text), st.line.start);
  c.take_ident_rest();
  GraphGroup group{std::string(c.slice(start, c.pos)), {}, split.label};
  c.skip_blanks();
  if (!c.rest_is_blank()) return parse_fail("end of group header", std::string(c.rest()), c.absolute());
  // The header has to be consumed before the recursion, or the nested call would meet the same
  // header again. That call also consumes the closing "}".
  r.consume(st.line);
  auto children = parse_graph_statement(r, true, depth + 1);
  if (!children) return std::unexpected(children.error());
  group.children = std::move(*children);
  return group;
}

}  // namespace

ParseResult<std::vector<GraphStatement>> parse_graph_statement(DiagramReader& r, bool in_group, unsigned depth) {
  std::vector<GraphStatement> out;
  for (;;) {
    if (auto s = r.skip_blank_lines(); !s) return std::unexpected(s.error());
    if (r.at_end()) {
      // Input may end between top-level statements, but inside a group the "}" is still owed.
      if (in_group) return parse_fail("}", "end of input", r.end_offset());
      return out;
    }
    auto st = r.next_statement();
    if (!st) return std::unexpected(st.error());
    const auto text = st->text;
    if (text == "}") {
      if (!in_group) return parse_fail("graph statement", "}", st->line.start);
      r.consume(st->line);
      return out;
    }
    // The brace is tested first, so a group whose label contains an arrow still counts as a group.
    // Groups and nodes consume their own lines; edges are consumed here.
    if (text.ends_with("{")) {
      auto group = parse_group(r, *st, depth);
      if (!group) return std::unexpected(group.error());
      out.emplace_back(std::move(*group));
    } else if (text.find("->") != text.npos || text.find("<-") != text.npos || text.find("--") != text.npos) {
      if (auto e = parse_edges(*st, out); !e) return std::unexpected(e.error());
      r.consume(st->line);
    } else {
      auto node = parse_node(r, *st);
      if (!node) return std::unexpected(node.error());
      out.emplace_back(std::move(*node));
    }
  }
}

// An empty source gives a graph without statements, because graph is the kind used when no header
// is found.
ParseResult<Diagram> parse_diagram_record(std::string_view source) {
  DiagramReader r{source, 0};
  if (auto s = r.skip_blank_lines(); !s) return std::unexpected(s.error());
  DiagramKind kind = DiagramKind::graph;
  if (!r.at_end()) {
    auto st = r.next_statement();
    if (!st) return std::unexpected(st.error());
    const auto w = st->text;
    // The whole statement must equal the word. Any other first statement is left unconsumed and
    // becomes the first one of a graph.
    if (w == "graph" || w == "seq" || w == "tree" || w == "erd") {
      kind = w == "graph" ? DiagramKind::graph
             : w == "seq" ? DiagramKind::seq
             : w == "tree" ? DiagramKind::tree
                           : DiagramKind::erd;
      r.consume(st->line);
    }
  }
  switch (kind) {
    case DiagramKind::seq: {
      SeqDiagram seq;
      auto statements = parse_seq_statement(r, false, true, seq.actors);
      if (!statements) return std::unexpected(statements.error());
      seq.statements = std::move(*statements);
      return Diagram{std::move(seq)};
    }
    case DiagramKind::tree:
      return parse_tree(r);
    case DiagramKind::erd:
      return parse_erd(r);
    case DiagramKind::graph:
      break;
  }
  GraphDiagram graph;
  if (auto s = r.skip_blank_lines(); !s) return std::unexpected(s.error());
  if (!r.at_end()) {
    auto st = r.next_statement();
    if (!st) return std::unexpected(st.error());
    // The direction is looked for once, right before the statements; a later "dir:" line gets no
    // special treatment.
    if (st->text.starts_with("dir:")) {
      auto dir = parse_direction(*st);
      if (!dir) return std::unexpected(dir.error());
      graph.direction = *dir;
      r.consume(st->line);
    }
  }
  auto statements = parse_graph_statement(r, false);
  if (!statements) return std::unexpected(statements.error());
  graph.statements = std::move(*statements);
  return Diagram{std::move(graph)};
}

base::Result<Diagram> parse_diagram(std::string_view source) {
  auto d = parse_diagram_record(source);
  if (!d) return base::fail("expected {}, found {} at byte {}", d.error().expected, d.error().found, d.error().pos);
  return std::move(*d);
}

}  // namespace libdiag
