/*
 * Parses tree diagrams, whose nesting comes from indentation, and entity diagrams, made of tables
 * and relations. The tree parser reads raw lines and keeps a stack of open nodes, attaching each
 * to its parent when a line at the same or a smaller indent closes it. The entity parser reads
 * statements and sends those that begin with the keyword table to parse_table, which reads on to
 * the closing brace, and the rest to parse_relation.
 */
#include <string>
#include <utility>

#include "libdiag/parse.hpp"
#include "parser/text.hpp"

namespace libdiag {

namespace {

using parser::Cursor;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A key made from a label: letters, digits, "_" and "-" kept, white space runs become "-".
std::string key_from_label(std::string_view label) {
  // Other characters are dropped without a trace: "Load & save!" becomes "Load-save", because the
  // blank after the dropped "&" finds a dash already in place. A dash in the label is kept as it
  // is, so "a - b" becomes "a--b".
  std::string key;
  for (std::size_t i = 0; i < label.size();) {
    // Whole code points are decoded so that the bytes of a longer character are skipped together.
    // The characters that are kept are ASCII, so copying the single byte is enough.
    const auto d = parser::decode_utf8(label, i);
    const char c = label[i];
    if (d.ch == U'-' || d.ch == U'_' || (d.ch < 0x80 && is_ascii_alnum(c))) {
      key += c;
    } else if (parser::is_white_space(d.ch)) {
      if (!key.ends_with('-')) key += '-';
    }
    i += d.len;
  }
  // Dashes at both ends are cut. A label with nothing else left, such as "!!!", gets the key
  // "node", so different labels can share a key.
  const auto first = key.find_first_not_of('-');
  if (first == key.npos) return "node";
  const auto last = key.find_last_not_of('-');
  return key.substr(first, last - first + 1);
}

// Accepts three forms. "key: label" takes both as written, a text without a colon or space is a
// key with no label, and a text with spaces becomes the label with a key derived from it.
TreeNode tree_node(std::string_view text) {
  TreeNode node;
  if (const auto colon = find_label_colon(text)) {
    node.key = std::string(parser::trim(text.substr(0, *colon)));
    node.label = parse_label(text.substr(*colon + 1));
  } else if (text.find(' ') == text.npos) {
    node.key = std::string(text);
  } else {
    node.label = std::string(text);
    node.key = key_from_label(text);
  }
  return node;
}

ParseResult<std::optional<ErdConstraint>> constraint_of(std::string_view w) {
  if (w == "PK") return ErdConstraint::pk;
  if (w == "FK") return ErdConstraint::fk;
  if (w == "UK") return ErdConstraint::uk;
  if (w == "NN") return ErdConstraint::nn;
  // An unknown word is a success that holds no constraint, not a failure. parse_field therefore
  // dereferences the result directly and reports the error itself.
  return std::optional<ErdConstraint>{};
}

// Parses "name: type" and then constraints until no word is left: "id: int PK NN" has the type
// "int" and the constraints pk and nn. The type is any word, and repeated constraints are kept.
ParseResult<ErdField> parse_field(const Statement& st) {
  auto c = Cursor::subslice(st.line.text, st.text, st.line.start);
  const auto start = c.pos;
  if (!c.eat_ident_start()) return parse_fail("field name", std::string(st.text), st.line.start);
  c.take_ident_rest();
  ErdField field;
  field.name = std::string(c.slice(start, c.pos));
  c.skip_blanks();
  if (!c.eat(":")) return parse_fail(":", std::string(c.rest()), c.absolute());
  const auto type = c.word();
  if (!type) return parse_fail("field type", std::string(c.rest()), c.absolute());
  field.type = std::string(*type);
  while (const auto w = c.word()) {
    const auto k = *constraint_of(*w);
    if (!k) return parse_fail("constraint", std::string(*w), c.absolute());
    field.constraints.push_back(*k);
  }
  return field;
}

// Consumes the header, the field lines and the closing "}", so the caller consumes nothing. The
// table is added to `erd` at the "}", so a failure inside it adds no partial table. A table
// without fields is accepted.
ParseResult<void> parse_table(DiagramReader& r, const Statement& st, ErdDiagram& erd) {
  auto c = Cursor::subslice(st.line.text, st.text, st.line.start);
  if (c.word() != "table") return parse_fail("table declaration", std::string(st.text), st.line.start);
  c.skip_blanks();
  const auto start = c.pos;
  if (!c.eat_ident_start()) return parse_fail("table name", std::string(st.text), st.line.start);
  c.take_ident_rest();
  ErdTable table;
  table.name = std::string(c.slice(start, c.pos));
  c.skip_blanks();
  // The brace must be the last thing on the header line; a field written after it fails.
  if (c.rest() != "{") return parse_fail("{", std::string(c.rest()), c.absolute());
  r.consume(st.line);
  for (;;) {
    if (auto s = r.skip_blank_lines(); !s) return std::unexpected(s.error());
    if (r.at_end()) return parse_fail("}", "end of input", r.end_offset());
    auto line = r.next_statement();
    if (!line) return std::unexpected(line.error());
    if (line->text == "}") {
      r.consume(line->line);
      erd.tables.push_back(std::move(table));
      return {};
    }
    auto field = parse_field(*line);
    if (!field) return std::unexpected(field.error());
    table.fields.push_back(std::move(*field));
    r.consume(line->line);
  }
}

// Parses "users.id -< posts.user_id" into two table and field pairs and the kind. The caller
// consumes the line.
ParseResult<ErdRelation> parse_relation(const Statement& st) {
  auto c = Cursor::subslice(st.line.text, st.text, st.line.start);
  auto from = parse_path(c);
  if (!from) return parse_fail("table.field", std::string(st.text), st.line.start);
  c.skip_blanks();
  ErdRelationKind kind;
  if (c.eat(">-<")) kind = ErdRelationKind::many_to_many;
  else if (c.eat("-<") || c.eat("->")) kind = ErdRelationKind::one_to_many;
  else if (c.eat("--")) kind = ErdRelationKind::one_to_one;
  else return parse_fail("relationship operator", std::string(c.rest()), c.absolute());
  c.skip_blanks();
  auto to = parse_path(c);
  if (!to) return parse_fail("table.field", std::string(c.rest()), c.absolute());
  c.skip_blanks();
  if (!c.rest_is_blank()) return parse_fail("end of relation", std::string(c.rest()), c.absolute());
  // A path may have any number of parts, so the split that follows insists on exactly two. These
  // errors carry the start of the line as their position.
  auto a = split_table_field(*from, st.line.start);
  if (!a) return std::unexpected(a.error());
  auto b = split_table_field(*to, st.line.start);
  if (!b) return std::unexpected(b.error());
  return ErdRelation{std::move(a->first), std::move(a->second), std::move(b->first), std::move(b->second), kind};
}

}  // namespace

// Exactly one dot is required: both "users" and "a.users.id" fail.
ParseResult<std::pair<std::string, std::string>> split_table_field(std::string_view path, std::uint64_t line_start) {
  const auto dot = path.find('.');
  if (dot == path.npos || path.find('.', dot + 1) != path.npos) {
    return parse_fail("table.field", std::string(path), line_start);
  }
  return std::pair{std::string(path.substr(0, dot)), std::string(path.substr(dot + 1))};
}

ParseResult<Diagram> parse_tree(DiagramReader& r) {
  TreeDiagram tree;
  // The path from a root to the latest node, each with its indent. Indents grow strictly towards
  // the back, because nodes at the same or a deeper indent are closed before a new one is added.
  std::vector<std::pair<std::uint64_t, TreeNode>> open;
  std::optional<std::uint64_t> unit;
  // The node is moved out and popped first, so that back() is then its parent. By that time its
  // own children are complete, since deeper nodes close before it.
  const auto close_innermost = [&] {
    auto node = std::move(open.back().second);
    open.pop_back();
    if (open.empty()) tree.roots.push_back(std::move(node));
    else open.back().second.children.push_back(std::move(node));
  };
  // The first indent step sets the unit for the whole tree. An odd step is the unit itself and an
  // even one gives 2, so a first step of 3 demands multiples of 3, while a first step of 4 still
  // allows a later indent of 2 or 6.
  const auto unit_of = [](std::uint64_t step) { return step % 2 == 1 ? step : std::uint64_t{2}; };
  for (;;) {
    if (auto s = r.skip_blank_lines(); !s) return std::unexpected(s.error());
    if (r.at_end()) break;
    auto line = r.next_line();
    if (!line) return std::unexpected(line.error());
    const auto text = parser::trim_end(strip_comment(line->text));
    // Only spaces count as indentation; a tab ends the count.
    std::uint64_t indent = 0;
    while (indent < text.size() && text[indent] == ' ') ++indent;
    const auto node_text = parser::trim(text.substr(indent));
    if (node_text.empty()) {
      r.consume(*line);
      continue;
    }
    const auto inconsistent = [&] {
      return parse_fail("consistent indentation", std::string(node_text), line->start);
    };
    if (unit && indent % *unit != 0) return inconsistent();
    // The stack is empty only for the first node, which may itself be indented and then sets the
    // unit.
    if (open.empty()) {
      if (indent > 0 && !unit) unit = unit_of(indent);
    } else if (indent > open.back().first) {
      // A larger jump still goes down one level: with indents 0, 2, 6, 2 the third node is a child
      // of the second, and the fourth closes both and becomes a child of the first.
      const auto step = indent - open.back().first;
      if (!unit) unit = unit_of(step);
      else if (step % *unit != 0) return inconsistent();
    }
    while (!open.empty() && open.back().first >= indent) close_innermost();
    open.emplace_back(indent, tree_node(node_text));
    r.consume(*line);
  }
  while (!open.empty()) close_innermost();
  return Diagram{std::move(tree)};
}

// Tables and relations may come in any order, since a relation is stored by name without looking
// up its tables.
ParseResult<Diagram> parse_erd(DiagramReader& r) {
  ErdDiagram erd;
  for (;;) {
    if (auto s = r.skip_blank_lines(); !s) return std::unexpected(s.error());
    if (r.at_end()) return Diagram{std::move(erd)};
    auto st = r.next_statement();
    if (!st) return std::unexpected(st.error());
    if (is_keyword_at_start(st->text, "table")) {
      if (auto t = parse_table(r, *st, erd); !t) return std::unexpected(t.error());
    } else {
      auto rel = parse_relation(*st);
      if (!rel) return std::unexpected(rel.error());
      erd.relations.push_back(std::move(*rel));
      r.consume(st->line);
    }
  }
}

}  // namespace libdiag
