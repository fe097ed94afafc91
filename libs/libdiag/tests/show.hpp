/*
 * Overloads of show() walk a parsed Diagram and build one line of text from it. The Diagram
 * overload picks the kind and passes the parts down; groups, blocks and tree nodes recurse through
 * the same overloads. Enum values are turned into words by indexing small arrays, so the array
 * order has to follow the enums in model.hpp. Strings are copied in unescaped, so a newline in a
 * label stays a real newline.
 */
#pragma once
// A compact text form of parsed diagrams, so tests can compare whole results.
#include <string>

#include <fmt/format.h>

#include "libdiag/model.hpp"

namespace libdiag::testing {

// Keeps a missing label, shown as -, apart from an empty one, shown as two quote marks.
inline std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "-"; }

// Declared ahead because a group prints its children through the list overload, which in turn
// calls the statement overload.
inline std::string show(const std::vector<GraphStatement>& list);

inline std::string show(const GraphStatement& st) {
  // Indexed by the enum value without a range check: a new shape needs its word at the matching
  // place, or the lookup reads past the end.
  static constexpr const char* shapes[] = {"box", "diamond", "circle", "dot", "cyl", "cloud", "person"};
  static constexpr const char* ops[] = {"->", "<-", "--", "<->"};
  if (const auto* n = std::get_if<GraphNode>(&st)) {
    return fmt::format("node {} [{}] {}", n->name, shapes[static_cast<int>(n->shape)], opt(n->label));
  }
  if (const auto* e = std::get_if<GraphEdge>(&st)) {
    return fmt::format("{} {} {} {}", e->from, ops[static_cast<int>(e->kind)], e->to, opt(e->label));
  }
  const auto& g = std::get<GraphGroup>(st);
  // In the fmt pattern the outer doubled braces print literal ones and the inner pair is the
  // placeholder.
  return fmt::format("group {} {} {{{}}}", g.name, opt(g.label), show(g.children));
}

inline std::string show(const std::vector<GraphStatement>& list) {
  std::string out;
  // A statement's text is not empty, so an empty out marks the first item, which gets no
  // separator.
  for (const auto& s : list) out += (out.empty() ? "" : "; ") + show(s);
  return out;
}

inline std::string show(const std::vector<SeqStatement>& list);

inline std::string show(const SeqStatement& st) {
  static constexpr const char* kinds[] = {"loop", "alt", "group"};
  if (const auto* m = std::get_if<SeqMessage>(&st)) {
    return fmt::format("{} {} {} \"{}\"", m->from, m->dashed ? "-->" : "->", m->to, m->label);
  }
  if (const auto* n = std::get_if<SeqNote>(&st)) {
    return fmt::format("note [{}] \"{}\"", fmt::join(n->actors, "|"), n->text);
  }
  const auto& b = std::get<SeqBlock>(st);
  std::string s = fmt::format("{} \"{}\" {{{}}}", kinds[static_cast<int>(b.kind)], b.label, show(b.body));
  // The else part is printed whenever it is present, even with an empty label and body, so it can
  // be told from no else at all.
  if (b.else_branch) s += fmt::format(" else \"{}\" {{{}}}", b.else_branch->label, show(b.else_branch->body));
  return s;
}

inline std::string show(const std::vector<SeqStatement>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : "; ") + show(s);
  return out;
}

// Children follow in parentheses with spaces between them, so a root with a, its child b, and c
// reads root(a(b) c). A leaf has no parentheses.
inline std::string show(const TreeNode& n) {
  std::string s = n.key;
  if (n.label) s += "=" + opt(n.label);
  if (!n.children.empty()) {
    s += "(";
    for (std::size_t i = 0; i < n.children.size(); ++i) s += (i ? " " : "") + show(n.children[i]);
    s += ")";
  }
  return s;
}

inline std::string show(const Diagram& d) {
  static constexpr const char* dirs[] = {"down", "right", "left", "up"};
  if (const auto* g = std::get_if<GraphDiagram>(&d)) {
    return fmt::format("graph {}: {}", dirs[static_cast<int>(g->direction)], show(g->statements));
  }
  if (const auto* s = std::get_if<SeqDiagram>(&d)) {
    // No actors line gives -, an empty list gives [].
    std::string a = s->actors ? fmt::format("[{}]", fmt::join(*s->actors, "|")) : "-";
    return fmt::format("seq {}: {}", a, show(s->statements));
  }
  if (const auto* t = std::get_if<TreeDiagram>(&d)) {
    std::string out = "tree:";
    for (const auto& r : t->roots) out += " " + show(r);
    return out;
  }
  static constexpr const char* cons[] = {"PK", "FK", "UK", "NN"};
  static constexpr const char* rels[] = {"--", "-<", ">-<"};
  // The last alternative is fetched with std::get, which throws if a further diagram kind is ever
  // added and not handled above.
  const auto& e = std::get<ErdDiagram>(d);
  std::string out = "erd:";
  for (const auto& t : e.tables) {
    out += " table " + t.name + "{";
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
      const auto& f = t.fields[i];
      out += (i ? ", " : "") + f.name + ":" + f.type;
      for (auto c : f.constraints) out += std::string(" ") + cons[static_cast<int>(c)];
    }
    out += "}";
  }
  for (const auto& r : e.relations) {
    out += fmt::format(" {}.{} {} {}.{}", r.from_table, r.from_field, rels[static_cast<int>(r.kind)], r.to_table,
                       r.to_field);
  }
  return out;
}

}  // namespace libdiag::testing
