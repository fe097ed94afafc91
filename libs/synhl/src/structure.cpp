/*
 * Answers cursor and selection questions from the syntax tree: growing, shrinking and moving a
 * selection, swapping neighbours, matching brackets, finding text objects and counting indent. The
 * selection methods turn byte offsets into a starting node through covering_node or node_at, then
 * climb parents or step over siblings until a rule fits, and return byte ranges through non_empty.
 * Text object and indent lookups run a query over the tree instead. The SyntaxState methods here
 * are const and read its tree, source and queries; without a tree the optional results are empty
 * and in_string_or_comment is false.
 */
#include <algorithm>
#include <set>

#include "loglib/perf.hpp"
#include "synhl/syntax_state.hpp"
#include "synhl/util.hpp"

namespace synhl {
namespace {

// A node's neighbours in the tree, as the parser library finds them.
constexpr auto next_node = &ts_node_next_sibling;
constexpr auto previous_node = &ts_node_prev_sibling;
// The named variants step over anonymous tokens such as commas, so moving from one argument
// reaches the next argument. Bracket matching uses the plain variants, because brackets are
// usually anonymous tokens.
constexpr auto next_named_node = &ts_node_next_named_sibling;
constexpr auto previous_named_node = &ts_node_prev_named_sibling;
constexpr auto cursor_to_next = &ts_tree_cursor_goto_next_sibling;

using u64 = std::uint64_t;

ByteRange range_of(TSNode n) { return {ts_node_start_byte(n), ts_node_end_byte(n)}; }
// A zero-width node, such as one the parser inserts for a missing token, gives none, so callers
// don't receive an empty selection.
std::optional<ByteRange> non_empty(TSNode n) {
  const ByteRange r = range_of(n);
  if (r.first < r.second) return r;
  return std::nullopt;
}
std::string_view kind(TSNode n) { return ts_node_type(n); }
// Tree offsets are 32-bit. Clamping holds a larger offset at the maximum, where a plain cast would
// wrap 4294967301 to 5.
std::uint32_t u32(u64 v) { return static_cast<std::uint32_t>(std::min<u64>(v, UINT32_MAX)); }

std::optional<TSNode> covering_node(const TSTree* tree, u64 a, u64 b) {
  // b is exclusive, so the last byte looked up is b - 1: the range 4..9 searches bytes 4 to 8. An
  // empty range 4..4 would end at 3, before its start, so the end is raised back to a.
  u64 e = b == 0 ? 0 : b - 1;
  if (e < a) e = a;
  TSNode n = ts_node_named_descendant_for_byte_range(ts_tree_root_node(tree), u32(a), u32(e));
  if (ts_node_is_null(n)) return std::nullopt;
  // The lookup was given the last byte rather than the exclusive end, so both ends are checked
  // again, climbing until the node covers all of a..b.
  while (ts_node_start_byte(n) > a || ts_node_end_byte(n) < b) {
    n = ts_node_parent(n);
    if (ts_node_is_null(n)) return std::nullopt;
  }
  return n;
}

std::optional<TSNode> node_at(const TSTree* tree, u64 p) {
  const TSNode root = ts_tree_root_node(tree);
  TSNode n = ts_node_named_descendant_for_byte_range(root, u32(p), u32(p));
  if (!ts_node_is_null(n)) return n;
  // When nothing is found at p, the byte before it is tried, which helps a cursor sitting at the
  // very end of the text.
  if (p > 0) {
    n = ts_node_named_descendant_for_byte_range(root, u32(p - 1), u32(p - 1));
    if (!ts_node_is_null(n)) return n;
  }
  return std::nullopt;
}

bool contains(std::string_view k, std::string_view part) { return k.find(part) != std::string_view::npos; }

// Categories are matched on parts of the kind name, so one rule serves many grammars, and they
// overlap: "function_declaration" is both a Statement and a Definition, and "return_expression"
// both an Expression and a Statement.
bool in_category(std::string_view k, NodeCategory c) {
  switch (c) {
    case NodeCategory::Expression:
      return contains(k, "expression") || k == "call" || k == "arguments" || k == "argument_list";
    case NodeCategory::Statement:
      return contains(k, "statement") || k == "const_item" || k == "declaration" || k == "static_item" ||
             k == "let_declaration" || k == "break_expression" || k == "return_expression" ||
             k == "continue_expression" || k.ends_with("_declaration");
    case NodeCategory::Definition:
      return contains(k, "function") || contains(k, "method") || contains(k, "class") ||
             contains(k, "struct") || contains(k, "enum") || contains(k, "trait") || contains(k, "impl") ||
             k == "type_declaration";
  }
  return false;
}

// Tells swap_ranges which kinds are whole units worth swapping, so that its climb doesn't settle
// on a bare identifier inside an argument list.
bool swap_stop(std::string_view k) {
  static constexpr std::string_view kExtra[] = {"call",         "pair",          "arguments",
                                                "match_arm",    "pair_pattern",  "argument_list",
                                                "field_definition", "field_declaration"};
  if (in_category(k, NodeCategory::Statement) || in_category(k, NodeCategory::Definition) ||
      contains(k, "expression")) {
    return true;
  }
  return std::find(std::begin(kExtra), std::end(kExtra), k) != std::end(kExtra);
}

std::optional<char32_t> bracket_char(TSNode n, std::string_view src) {
  const u64 s = ts_node_start_byte(n), e = ts_node_end_byte(n);
  // Any one-byte node passes, bracket or not; callers compare the result with their pairs. The
  // cast through unsigned char keeps bytes from 0x80 up from turning into huge char32_t values.
  if (e != s + 1 || s >= src.size()) return std::nullopt;
  return static_cast<unsigned char>(src[s]);
}

using Pairs = std::vector<std::pair<char32_t, char32_t>>;

// The result points into `pairs`, so it must not outlive that vector. The first pair with this
// closing character wins.
const std::pair<char32_t, char32_t>* pair_closing(const Pairs& pairs, char32_t c) {
  for (const auto& p : pairs) {
    if (p.second == c) return &p;
  }
  return nullptr;
}
const std::pair<char32_t, char32_t>* pair_opening(const Pairs& pairs, char32_t c) {
  for (const auto& p : pairs) {
    if (p.first == c) return &p;
  }
  return nullptr;
}

// Scans siblings from `n` (exclusive) for the partner of `partner_of`'s bracket.
std::optional<u64> scan(TSNode n, std::string_view src, char32_t open, char32_t close, bool backward) {
  // Counts nested pairs still open on the way. For siblings "( ( ) )" scanned forward from the
  // first, the second raises depth to 1, the third lowers it to 0 and the fourth is the partner.
  int depth = 0;
  TSNode s = backward ? previous_node(n) : next_node(n);
  // At most 16 siblings are looked at, which bounds the work in a long flat node.
  for (int i = 0; i < 16 && !ts_node_is_null(s); ++i) {
    const auto c = bracket_char(s, src);
    // A sibling that isn't one byte wide ends the scan, so this finds only partners separated by
    // one-byte tokens. Brackets around longer content are handled by the first and last child test
    // in matching_bracket.
    if (!c) break;
    const char32_t target = backward ? open : close;
    const char32_t same = backward ? close : open;
    if (*c == target) {
      if (depth == 0) return ts_node_start_byte(s);
      --depth;
    } else if (*c == same) {
      ++depth;
    }
    s = backward ? previous_node(s) : next_node(s);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ByteRange> SyntaxState::expand_selection(u64 start, u64 end) const {
  if (!tree_) return std::nullopt;
  auto n = covering_node(tree_.get(), start, end);
  if (!n) return std::nullopt;
  TSNode node = *n;
  // A wrapper node can have exactly the range of its only child. Climbing past equal ranges makes
  // each expansion visibly grow; when the root itself is selected there is nothing larger and the
  // result is none.
  while (range_of(node) == ByteRange{start, end}) {
    node = ts_node_parent(node);
    if (ts_node_is_null(node)) return std::nullopt;
  }
  return non_empty(node);
}

std::optional<ByteRange> SyntaxState::shrink_selection(u64 start, u64 end, u64 cursor) const {
  if (!tree_) return std::nullopt;
  auto n = covering_node(tree_.get(), start, end);
  if (!n) return std::nullopt;
  const std::uint32_t count = ts_node_named_child_count(*n);
  std::optional<TSNode> remembered;
  for (std::uint32_t i = 0; i < count; ++i) {
    const TSNode c = ts_node_named_child(*n, i);
    const u64 cs = ts_node_start_byte(c), ce = ts_node_end_byte(c);
    if (cs < start || ce > end) continue;
    // Both ends count as inside, so a cursor on the border of two touching children picks the
    // earlier one.
    if (cs <= cursor && cursor <= ce) return non_empty(c);
    // Kept as a fallback for a cursor between children: the last child that ends at or before it.
    if (ce <= cursor) remembered = c;
  }
  if (remembered) return non_empty(*remembered);
  return std::nullopt;
}

std::optional<ByteRange> SyntaxState::sibling_selection(u64 start, u64 end, bool forward) const {
  if (!tree_) return std::nullopt;
  auto n = covering_node(tree_.get(), start, end);
  if (!n) return std::nullopt;
  TSNode node = *n;
  if (forward) {
    TSNode s = next_named_node(node);
    // Going forward, a last child climbs until some ancestor has a next sibling, so repeated calls
    // walk out of a finished block into what follows.
    while (ts_node_is_null(s)) {
      node = ts_node_parent(node);
      if (ts_node_is_null(node)) return std::nullopt;
      s = next_named_node(node);
    }
    return non_empty(s);
  }
  const TSNode s = previous_named_node(node);
  if (!ts_node_is_null(s)) return non_empty(s);
  TSNode p = ts_node_parent(node);
  if (ts_node_is_null(p)) return std::nullopt;
  // Going backward from a first child selects the parent instead of an ancestor's sibling. Parents
  // with the same range are skipped, as they would leave the selection unchanged.
  while (range_of(p) == range_of(node)) {
    p = ts_node_parent(p);
    if (ts_node_is_null(p)) return std::nullopt;
  }
  return non_empty(p);
}

std::optional<ByteRange> SyntaxState::enclosing_node(u64 offset, NodeCategory category) const {
  if (!tree_) return std::nullopt;
  auto n = node_at(tree_.get(), offset);
  if (!n) return std::nullopt;
  TSNode node = *n;
  // The test starts at the node itself, so the innermost match wins.
  while (!in_category(kind(node), category)) {
    node = ts_node_parent(node);
    if (ts_node_is_null(node)) return std::nullopt;
  }
  return non_empty(node);
}

std::optional<std::pair<ByteRange, ByteRange>> SyntaxState::swap_ranges(u64 start, u64 end,
                                                                        bool forward) const {
  if (!tree_) return std::nullopt;
  TSNode n;
  // A real selection names its node directly. With a bare cursor, the loop below has to choose how
  // far to climb.
  if (start < end) {
    auto c = covering_node(tree_.get(), start, end);
    if (!c) return std::nullopt;
    n = *c;
  } else {
    auto m0 = node_at(tree_.get(), start);
    if (!m0) return std::nullopt;
    TSNode m = *m0;
    std::optional<TSNode> remembered;
    bool found = false;
    // The root is excluded, since it has no siblings to swap with.
    while (!ts_node_is_null(ts_node_parent(m))) {
      if (!ts_node_is_null(next_named_node(m)) || !ts_node_is_null(previous_named_node(m))) {
        // Overwritten at each level, so if no swap_stop kind turns up, the fallback is the
        // outermost node below the root that has a named sibling.
        remembered = m;
        if (swap_stop(kind(m))) {
          n = m;
          found = true;
          break;
        }
      }
      m = ts_node_parent(m);
    }
    if (!found) {
      if (!remembered) return std::nullopt;
      n = *remembered;
    }
  }
  const TSNode s = forward ? next_named_node(n) : previous_named_node(n);
  if (ts_node_is_null(s)) return std::nullopt;
  auto a = non_empty(n), b = non_empty(s);
  if (!a || !b) return std::nullopt;
  // The chosen node comes first and its sibling second, whatever the direction. Going backward,
  // the second range therefore lies earlier in the text.
  return std::pair{*a, *b};
}

std::optional<u64> SyntaxState::matching_bracket(u64 offset, const Pairs& pairs, bool enclosing) const {
  if (!tree_) return std::nullopt;
  const std::string_view src = source_;
  TSNode n = ts_node_descendant_for_byte_range(ts_tree_root_node(tree_.get()), u32(offset), u32(offset));
  if (ts_node_is_null(n)) return std::nullopt;
  while (true) {
    if (ts_node_is_named(n) && ts_node_child_count(n) >= 2) {
      const TSNode f = ts_node_child(n, 0);
      const TSNode l = ts_node_child(n, ts_node_child_count(n) - 1);
      const auto fc = bracket_char(f, src), lc = bracket_char(l, src);
      if (fc && lc) {
        const auto* p = pair_opening(pairs, *fc);
        const u64 fs = ts_node_start_byte(f), ls = ts_node_start_byte(l);
        // The node's outer children must form one pair with the offset between them or on either.
        if (p && p->second == *lc && fs <= offset && offset <= ls) {
          // Tested before `enclosing`, so an offset on the closer jumps to the opener. With
          // brackets at 10 and 14, offset 14 gives 10, offset 10 gives 14, and offset 12 gives 14
          // only when enclosing.
          if (offset == ls) return fs;
          if (enclosing || offset == fs) return ls;
        }
      }
    }
    // Covers brackets that aren't the outer children of their parent, by searching among the
    // siblings.
    if (const auto c = bracket_char(n, src)) {
      if (const auto* p = pair_closing(pairs, *c)) {
        if (auto r = scan(n, src, p->first, p->second, true)) return r;
      }
      if (const auto* p = pair_opening(pairs, *c)) {
        if (auto r = scan(n, src, p->first, p->second, false)) return r;
      }
    }
    // Looks right for a closer in the same sibling list; it counts only if scan also finds its
    // opener.
    if (enclosing) {
      TSNode x = next_node(n);
      for (int i = 0; i < 16 && !ts_node_is_null(x); ++i) {
        if (const auto c = bracket_char(x, src)) {
          if (const auto* p = pair_closing(pairs, *c)) {
            if (scan(x, src, p->first, p->second, true)) return ts_node_start_byte(x);
          }
        }
        x = next_node(x);
      }
    }
    // Without `enclosing`, the climb ends at the first named node, so a bracket token still gets
    // its parent checked but outer pairs are not considered.
    if (!enclosing && ts_node_is_named(n)) return std::nullopt;
    n = ts_node_parent(n);
    if (ts_node_is_null(n)) return std::nullopt;
  }
}

bool SyntaxState::in_string_or_comment(u64 offset) const {
  if (!tree_) return false;
  // Adding 1 to UINT64_MAX would wrap to 0, hence the guard.
  const u64 end = std::min<u64>(offset == UINT64_MAX ? offset : offset + 1, source_.size());
  TSNode n = ts_node_descendant_for_byte_range(ts_tree_root_node(tree_.get()), u32(offset), u32(end));
  // Ancestors count too, so code interpolated inside a string node is reported as being in a
  // string.
  while (!ts_node_is_null(n)) {
    std::string k(kind(n));
    for (char& ch : k) {
      // Grammars differ in case, so "Comment" and "comment" must compare alike.
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (contains(k, "string") || contains(k, "comment") || contains(k, "char_literal") ||
        contains(k, "character_literal")) {
      return true;
    }
    n = ts_node_parent(n);
  }
  return false;
}

std::optional<ByteRange> SyntaxState::textobject_range(std::string_view text, u64 offset,
                                                       const std::vector<std::string>& names) const {
  const auto& q = textobject_query();
  if (!tree_ || !q) return std::nullopt;
  const std::set<std::string, std::less<>> wanted(names.begin(), names.end());
  std::optional<ByteRange> best;
  auto cursor = ts::make_cursor();
  q->for_each_match(cursor.get(), ts_tree_root_node(tree_.get()), text, [&](const TSQueryMatch& m) {
    for (std::uint16_t c = 0; c < m.capture_count; ++c) {
      if (!wanted.contains(q->capture_name(m.captures[c].index))) continue;
      const ByteRange r = range_of(m.captures[c].node);
      // The end is inclusive and the shortest range wins, the first one on a tie. At offset 20,
      // captures 0..50 and 10..20 both match and 10..20 is returned.
      if (r.first <= offset && offset <= r.second &&
          (!best || r.second - r.first < best->second - best->first)) {
        best = r;
      }
    }
  });
  return best;
}

std::optional<u64> SyntaxState::indent_level(u64 offset) const {
  const auto& q = indent_query();
  if (!q || !tree_) return std::nullopt;
  // Zero means no indent, while none means the level can't be determined.
  if (source_.empty()) return 0;
  const auto indent = q->capture_index("indent");
  if (!indent) return std::nullopt;
  const u64 p = std::min<u64>(offset, source_.size());
  auto cursor = ts::make_cursor();
  // Limits the query to matches touching this byte. Such a match can still carry captures
  // elsewhere, so each capture is checked below.
  ts_query_cursor_set_byte_range(cursor.get(), u32(p), u32(p + 1));
  u64 count = 0;
  q->for_each_match(cursor.get(), ts_tree_root_node(tree_.get()), source_, [&](const TSQueryMatch& m) {
    for (std::uint16_t c = 0; c < m.capture_count; ++c) {
      if (m.captures[c].index != *indent) continue;
      const ByteRange r = range_of(m.captures[c].node);
      // The end is exclusive here: with captures 0..40 and 10..30, offset 15 counts 2 and offset
      // 30 counts 1.
      if (r.first <= p && p < r.second) ++count;
    }
  });
  return count;
}

std::vector<ByteRange> top_level_node_line_ranges(const SyntaxState& state, std::string_view kind_name) {
  auto span = loglib::PerfSpan::start(loglib::LogLevel::trace, "top_level_node_line_ranges",
                                      "synhl::highlight", "top_level_node_line_ranges", __FILE__, __LINE__);
  std::vector<ByteRange> out;
  if (state.tree() == nullptr) return out;
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(state.tree()));
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const TSNode n = ts_tree_cursor_current_node(&cursor);
      if (kind(n) == kind_name) {
        const u64 rs = ts_node_start_point(n).row, re = ts_node_end_point(n).row;
        // The pair holds zero-based rows, not bytes. A node on rows 3 to 7 gives {3, 7}; one that
        // stays on a single row is left out.
        if (rs < re) out.emplace_back(rs, re);
      }
    } while (cursor_to_next(&cursor));
  }
  // The cursor owns memory that must be released by hand, so any new exit after its creation has
  // to pass through here.
  ts_tree_cursor_delete(&cursor);
  return out;
}

}  // namespace synhl
