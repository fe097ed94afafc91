/*
 * Turns the nested statements of a graph into boxes with cell positions. flatten first reduces
 * groups to one table of dotted names, a list of edges and member lists; layout_graph then ranks
 * the nodes along the flow, gives them slots across it, sizes columns and rows to the labels and
 * places the boxes. The work is done in flow order, and the left and up directions are mirrored
 * only once the sizes are known.
 */
#include "libdiag/render/graph/layout.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "libdiag/cells.hpp"
#include "parser/text.hpp"

namespace libdiag::render::graph {

namespace {

using parser::char_count;

// The first mention fixes the node's place in the order; a later one overrides just the shape or
// label it carries. Without a label the part after the last dot is shown, so "a.b" displays "b".
void declare_node(FlatGraph& g, const std::string& name, std::optional<NodeShape> shape,
                  const std::optional<std::string>& label) {
  auto it = g.decls.find(name);
  if (it == g.decls.end()) {
    const auto dot = name.rfind('.');
    NodeDecl d{label ? *label : (dot == name.npos ? name : name.substr(dot + 1)), shape.value_or(NodeShape::box)};
    g.nodes.push_back(name);
    g.decls.emplace(name, std::move(d));
    return;
  }
  if (shape) it->second.shape = *shape;
  if (label) it->second.label = *label;
}

std::string qualify(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : fmt::format("{}.{}", prefix, name);
}

// An edge end with a dot counts as already qualified, while qualify prefixes node names
// regardless. Inside group "a" the end "x" becomes "a.x", but "b.x" stays "b.x".
std::string qualify_name(const std::string& prefix, const std::string& end) {
  if (prefix.empty() || end.find('.') != end.npos) return end;
  return fmt::format("{}.{}", prefix, end);
}

// Recurses through groups, appending to g, and returns the qualified names found at this level and
// below. Edge ends count as members too, though they are not declared here; flatten does that
// afterwards.
std::vector<std::string> flatten_statements(const std::vector<GraphStatement>& statements, const std::string& prefix,
                                            FlatGraph& g) {
  std::vector<std::string> members;
  for (const auto& st : statements) {
    if (const auto* n = std::get_if<GraphNode>(&st)) {
      auto name = qualify(prefix, n->name);
      declare_node(g, name, n->shape, n->label);
      members.push_back(std::move(name));
    } else if (const auto* e = std::get_if<GraphEdge>(&st)) {
      GraphEdge edge{qualify_name(prefix, e->from), qualify_name(prefix, e->to), e->label, e->kind};
      members.push_back(edge.from);
      members.push_back(edge.to);
      g.edges.push_back(std::move(edge));
    } else {
      const auto& grp = std::get<GraphGroup>(st);
      auto inner = flatten_statements(grp.children, qualify(prefix, grp.name), g);
      g.groups.push_back(FlatGroup{inner, grp.label});
      members.insert(members.end(), inner.begin(), inner.end());
    }
  }
  if (members.size() > 1) {
    std::stable_sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
  }
  return members;
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto lf = s.find('\n', start);
    out.push_back(s.substr(start, lf == s.npos ? s.npos : lf - start));
    if (lf == s.npos) return out;
    start = lf + 1;
  }
}

// Width of a label before any cap: decorated when it is one line.
std::uint64_t label_width(const NodeDecl& d) {
  // Has to follow the same one-line rule as measure_node, since the column width found here
  // becomes its cap: "Choice" as a diamond needs 10 characters, not 6.
  const auto lines = split_lines(d.label);
  if (lines.size() == 1) return char_count(display_label(d));
  std::uint64_t w = 0;
  for (const auto l : lines) w = std::max<std::uint64_t>(w, char_count(parser::trim(l)));
  return w;
}

std::uint64_t sum(const std::vector<std::uint64_t>& v) {
  std::uint64_t s = 0;
  for (auto x : v) s += x;
  return s;
}

}  // namespace

// Ends are declared after the whole tree, so declared nodes come first in the order and a node
// that appears only in edges becomes a plain box. Passing no shape and no label leaves existing
// declarations as they are.
FlatGraph flatten(const GraphDiagram& graph) {
  FlatGraph g;
  flatten_statements(graph.statements, "", g);
  for (std::size_t i = 0; i < g.edges.size(); ++i) {
    // Copies: declaring may grow the tables the names live beside.
    const auto from = g.edges[i].from;
    const auto to = g.edges[i].to;
    declare_node(g, from, std::nullopt, std::nullopt);
    declare_node(g, to, std::nullopt, std::nullopt);
  }
  return g;
}

std::string display_label(const NodeDecl& d) {
  switch (d.shape) {
    case NodeShape::diamond: return fmt::format("< {} >", d.label);
    case NodeShape::circle: return fmt::format("( {} )", d.label);
    case NodeShape::dot: return fmt::format("* {}", d.label);
    case NodeShape::cyl: return fmt::format("= {} =", d.label);
    case NodeShape::cloud: return fmt::format("~ {} ~", d.label);
    case NodeShape::person: return fmt::format("@ {}", d.label);
    case NodeShape::box: break;
  }
  return d.label;
}

std::string truncate_label(std::string_view text, std::uint64_t n) {
  if (n == 0 || char_count(text) <= n) return std::string(text);
  return std::string(parser::take_chars(text, n - 1)) + "\u2026";
}

// Truncation runs on the decorated text, so a cap of 6 turns "< Choice >" into "< Cho…" and the
// closing mark goes. The lines of a longer label are trimmed and capped one by one, without
// decoration.
NodeBox measure_node(const NodeDecl& decl, std::uint64_t max_text_width) {
  NodeBox box;
  const auto lines = split_lines(decl.label);
  if (lines.size() == 1) {
    box.lines.push_back(truncate_label(display_label(decl), max_text_width));
  } else {
    for (const auto l : lines) box.lines.push_back(truncate_label(parser::trim(l), max_text_width));
  }
  std::uint64_t w = 1;
  for (const auto& l : box.lines) w = std::max<std::uint64_t>(w, char_count(l));
  box.text_width = w;
  box.width = w + 4;
  box.height = box.lines.size() + 2;
  return box;
}

// Ranks come from the longest path once cycles are cut, slots from the slots of the predecessors.
// max_width squeezes the gaps and then the labels down to fixed floors, so the result can still be
// wider; max_height merely picks the row gap.
std::optional<GraphLayout> layout_graph(const GraphDiagram& diagram, std::uint64_t max_width,
                                        std::uint64_t max_height) {
  GraphLayout out;
  out.graph = flatten(diagram);
  const auto& g = out.graph;
  const std::size_t n = g.nodes.size();
  if (n == 0) return std::nullopt;

  // The keys view the strings in g.nodes, which must not change while index is in use. Lookups by
  // edge end cannot miss, because flatten declared both ends.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(n);
  for (std::size_t i = 0; i < n; ++i) index.emplace(g.nodes[i], i);

  // Flow: "<-" runs from its right end to its left end.
  std::vector<std::vector<std::size_t>> succ(n), pred(n);
  for (const auto& e : g.edges) {
    auto s = index.at(e.from);
    auto t = index.at(e.to);
    if (e.kind == EdgeKind::backward) std::swap(s, t);
    succ[s].push_back(t);
    pred[t].push_back(s);
  }

  // Depth-first search; edges into nodes on the stack close cycles and take no part in ranking.
  enum class Mark : std::uint8_t { unvisited, visiting, done };
  std::vector<Mark> mark(n, Mark::unvisited);
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  std::vector<std::pair<std::size_t, std::size_t>> stack;
  for (std::size_t start = 0; start < n; ++start) {
    if (mark[start] != Mark::unvisited) continue;
    mark[start] = Mark::visiting;
    stack.emplace_back(start, 0);
    while (!stack.empty()) {
      // u and next refer into the stack's storage, which emplace_back may move, so the push has to
      // come after their last use in the round.
      auto& [u, next] = stack.back();
      if (next >= succ[u].size()) {
        mark[u] = Mark::done;
        stack.pop_back();
        continue;
      }
      const auto v = succ[u][next++];
      if (mark[v] == Mark::unvisited) {
        kept.emplace_back(u, v);
        mark[v] = Mark::visiting;
        stack.emplace_back(v, 0);
      } else if (mark[v] == Mark::done) {
        // Over the kept edges a finished node cannot lead back to u. An edge to a node still being
        // visited, u itself included, is dropped.
        kept.emplace_back(u, v);
      }
    }
  }

  // Longest path ranks.
  std::vector<std::uint64_t> rank(n, 0);
  if (!kept.empty()) {
    bool changed = true;
    // The kept edges form no cycle, so a path has at most n - 1 of them and n passes are enough.
    // For A to B, B to C and A to C the ranks are 0, 1 and 2: the longer way decides for C.
    for (std::size_t pass = 0; changed && pass < n; ++pass) {
      changed = false;
      for (const auto& [u, v] : kept) {
        if (rank[v] < rank[u] + 1) {
          rank[v] = rank[u] + 1;
          changed = true;
        }
      }
    }
  }
  const std::uint64_t ranks = *std::max_element(rank.begin(), rank.end()) + 1;
  std::vector<std::vector<std::size_t>> rank_list(ranks);
  for (std::size_t i = 0; i < n; ++i) rank_list[rank[i]].push_back(i);

  // Slots: each node near the mean slot of its placed predecessors.
  std::vector<std::optional<std::uint64_t>> slot(n);
  for (std::size_t k = 0; k < rank_list[0].size(); ++k) slot[rank_list[0][k]] = k;
  for (std::uint64_t r = 1; r < ranks; ++r) {
    auto& list = rank_list[r];
    std::vector<std::optional<std::uint64_t>> desired(n);
    for (const auto v : list) {
      std::uint64_t total = 0, count = 0;
      for (const auto p : pred[v]) {
        // pred still holds the edges cut from cycles; their sources have no slot yet and stay out
        // of the mean.
        if (slot[p]) total += *slot[p], ++count;
      }
      if (count) desired[v] = total / count;
    }
    std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
      if (!desired[a]) return false;
      if (!desired[b]) return true;
      return *desired[a] < *desired[b];
    });
    std::uint64_t next = 0;
    for (const auto v : list) {
      // A taken slot pushes the node to the next free one, while unused slots stay empty: wishes
      // 0, 0 and 3 give 0, 1 and 3.
      const auto s = desired[v] ? std::max(*desired[v], next) : next;
      slot[v] = s;
      next = s + 1;
    }
  }
  std::uint64_t slots = 0;
  for (const auto& s : slot) slots = std::max(slots, *s + 1);

  const auto dir = diagram.direction;
  out.horizontal = dir == GraphDirection::right || dir == GraphDirection::left;
  out.reversed = dir == GraphDirection::left || dir == GraphDirection::up;
  const std::uint64_t columns = out.horizontal ? ranks : slots;
  const std::uint64_t rows = out.horizontal ? slots : ranks;
  const auto column_of = [&](std::size_t i) { return out.horizontal ? rank[i] : *slot[i]; };
  const auto row_of = [&](std::size_t i) { return out.horizontal ? *slot[i] : rank[i]; };

  std::vector<std::uint64_t> label_w(columns, 0);
  std::vector<std::uint64_t> row_h(rows, 3);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& decl = g.decls.at(g.nodes[i]);
    auto& w = label_w[column_of(i)];
    w = std::max({w, label_width(decl), std::uint64_t{1}});
    auto& h = row_h[row_of(i)];
    h = std::max<std::uint64_t>(h, split_lines(decl.label).size() + 2);
  }

  std::vector<std::uint64_t> gaps(columns - 1, 6);
  if (out.horizontal) {
    for (const auto& e : g.edges) {
      if (!e.label) continue;
      const auto a = rank[index.at(e.from)];
      const auto b = rank[index.at(e.to)];
      // Only an edge between neighbouring ranks widens the gap for its label: 8 characters ask for
      // 11 cells.
      if (a + 1 != b && b + 1 != a) continue;
      auto& gap = gaps[std::min(a, b)];
      gap = std::max<std::uint64_t>(gap, char_count(*e.label) + 3);
    }
  }

  // Fit: shrink the gaps first, then cap the label widths.
  std::uint64_t t = 4;
  for (auto w : label_w) t += w + 4;
  const auto G = sum(gaps);
  if (t + G > max_width && columns >= 2) {
    const auto room = sat(max_width, t);
    // Gaps share the remaining room in proportion but keep at least 2 cells. Two columns with
    // labels of 10 and a gap of 6 make t = 32; at max_width 36 the room is 4 and the gap becomes
    // 4. The wide product avoids overflow before the division.
    for (auto& gap : gaps) {
      const auto scaled =
          static_cast<std::uint64_t>(static_cast<unsigned __int128>(gap) * room / std::max<std::uint64_t>(G, 1));
      gap = std::clamp<std::uint64_t>(scaled, std::min<std::uint64_t>(2, gap), gap);
    }
  }
  const auto G2 = sum(gaps);
  if (t + G2 > max_width) {
    // What the gaps, frames and 4 spare cells leave is split evenly. For the same two columns at
    // max_width 32 the gap is 2 and the cap (32 - 14) / 2 = 9, which fits exactly. The cap must
    // not reach 0, since truncate_label takes that as no limit.
    const auto cap = std::max<std::uint64_t>(sat(max_width, G2 + 4 * columns + 4) / std::max<std::uint64_t>(columns, 1), 1);
    for (auto& w : label_w) w = std::max<std::uint64_t>(std::min(w, cap), 1);
  }
  const std::uint64_t row_gap = rows < 2 || sum(row_h) + 3 * rows + 1 <= max_height ? 3 : 2;

  for (std::size_t i = 0; i < n; ++i) {
    const auto& name = g.nodes[i];
    out.boxes.emplace(name, measure_node(g.decls.at(name), label_w[column_of(i)]));
  }
  std::fill(row_h.begin(), row_h.end(), 3);
  for (std::size_t i = 0; i < n; ++i) {
    auto& h = row_h[row_of(i)];
    h = std::max(h, out.boxes.at(g.nodes[i]).height);
  }

  std::vector<std::uint64_t> col_w(columns);
  for (std::uint64_t c = 0; c < columns; ++c) col_w[c] = label_w[c] + 4;
  // The sizes are mirrored together with the column and row indexes used for placing below; one
  // without the other would put boxes into columns of the wrong width. Rows share one gap, so for
  // up only the heights turn.
  if (dir == GraphDirection::left) {
    std::reverse(col_w.begin(), col_w.end());
    std::reverse(gaps.begin(), gaps.end());
  }
  if (dir == GraphDirection::up) std::reverse(row_h.begin(), row_h.end());
  out.column_x.assign(columns, 0);
  for (std::uint64_t c = 0; c + 1 < columns; ++c) out.column_x[c + 1] = out.column_x[c] + col_w[c] + gaps[c];
  out.row_y.assign(rows, 0);
  for (std::uint64_t r = 0; r + 1 < rows; ++r) out.row_y[r + 1] = out.row_y[r] + row_h[r] + row_gap;

  for (std::uint64_t r = 0; r < ranks; ++r) {
    for (const auto i : rank_list[r]) {
      std::uint64_t c = column_of(i);
      std::uint64_t row = row_of(i);
      if (dir == GraphDirection::left) c = columns - 1 - c;
      if (dir == GraphDirection::up) row = rows - 1 - row;
      const auto& box = out.boxes.at(g.nodes[i]);
      // Centres the box in its column and row: a width of 9 in a column of 14 starts 2 cells in.
      const CellPos p{out.column_x[c] + sat(col_w[c], box.width) / 2, out.row_y[row] + sat(row_h[row], box.height) / 2};
      out.positions.emplace(g.nodes[i], p);
      out.width = std::max(out.width, p.x + box.width);
      out.height = std::max(out.height, p.y + box.height);
    }
  }
  out.width += 2;
  out.height += 2;
  return out;
}

}  // namespace libdiag::render::graph
