/*
 * Lists the symbols of a source and finds local definitions and references by name. symbols runs
 * the symbol query when there is a tree, and falls back to line-by-line text rules when that
 * yields nothing. local_definitions and references_of run the locals query; definitions_of filters
 * the former by name, and variable_definition_before picks the nearest earlier variable from that.
 * Rows are zero-based, and query results have their byte columns converted to character columns.
 */
#include <algorithm>

#include "synhl/grammar/registry.hpp"
#include "synhl/syntax_state.hpp"
#include "synhl/util.hpp"

namespace synhl {
namespace {

using u64 = std::uint64_t;

// Characters in the first `byte_column` bytes of `line` (cut at its length).
u64 char_column(std::string_view line, u64 byte_column) {
  // Tree columns count bytes. In "é = x" byte column 3 becomes character column 2, because é takes
  // two bytes.
  return util::char_count(line.substr(0, std::min<u64>(byte_column, line.size())));
}

u64 leading_ws_bytes(std::string_view line) { return line.size() - util::trim_start(line).size(); }

// The longest run of Unicode letters, digits and "_" at the start of `t`.
std::string_view word_run(std::string_view t) {
  // i moves only after a character is accepted, so the cut falls between whole characters even
  // when decode_at has read past a rejected one.
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t j = i;
    const char32_t c = util::decode_at(t, j);
    if (!(c == '_' || util::is_alnum(c))) break;
    i = j;
  }
  return t.substr(0, i);
}

// Recognises a Rust item by its leading text, without a parser. Modifiers are stripped in any
// order until none is left, then the keyword decides the kind. "    pub(crate) const fn go()"
// gives name "go", kind "fn" and column 4.
std::optional<Symbol> rust_line_rule(std::string_view line, u64 row) {
  std::string_view t = util::trim_start(line);
  // Taken before modifiers are stripped, so the column points at "pub" rather than at the keyword.
  const u64 column = line.size() - t.size();
  while (true) {
    t = util::trim_start(t);
    if (t.starts_with("pub ")) {
      t.remove_prefix(4);
    } else if (t.starts_with("pub(")) {
      const auto close = t.find(')', 4);
      // The visibility form must close on this line and be followed by a space. Otherwise the loop
      // ends with "pub(" still in front, which matches no keyword and gives none.
      if (close == std::string_view::npos || close + 1 >= t.size() || t[close + 1] != ' ') break;
      t.remove_prefix(close + 2);
    } else if (t.size() >= 6 && t.starts_with("async ")) {
      t.remove_prefix(6);
    } else if (t.size() >= 7 && t.starts_with("unsafe ")) {
      t.remove_prefix(7);
    } else if (t.size() >= 7 && t.starts_with("extern ")) {
      t = util::trim_start(t.substr(7));
      if (t.starts_with("\"")) {
        // Skips the ABI string, so `extern "C" fn go()` goes on to the "fn" keyword.
        const auto q = t.find('"', 1);
        if (q != std::string_view::npos) t = util::trim_start(t.substr(q + 1));
      }
    } else if (t.starts_with("const ") && t.substr(6).starts_with("fn ")) {
      // "const" is a modifier only in front of "fn". In "const MAX: u8" it stays and acts as the
      // keyword.
      t.remove_prefix(6);
    } else {
      break;
    }
  }
  static constexpr std::pair<std::string_view, std::string_view> kKeywords[] = {
      {"fn ", "fn"},       {"struct ", "struct"}, {"enum ", "enum"},   {"trait ", "trait"},
      {"impl ", "impl"},   {"type ", "type"},     {"const ", "const"}, {"static ", "static"},
      {"mod ", "mod"},     {"macro_rules! ", "macro"},
  };
  for (const auto& [kw, kind] : kKeywords) {
    if (!t.starts_with(kw)) continue;
    // Takes the first word after the keyword, so "fn go<T>()" gives "go" and "impl Shape for
    // Circle" gives "Shape".
    const std::string_view name = word_run(util::trim_start(t.substr(kw.size())));
    if (name.empty()) return std::nullopt;
    return Symbol{std::string(name), std::string(kind), row, column};
  }
  return std::nullopt;
}

// A smaller rule for other languages: the keyword must come first on the line, as no modifiers are
// stripped. Both "fn " and "function " report the kind "fn".
std::optional<Symbol> generic_line_rule(std::string_view line, u64 row) {
  const std::string_view t = util::trim_start(line);
  const u64 column = line.size() - t.size();
  if (t.size() < 3) return std::nullopt;
  std::string_view kind;
  std::size_t skip = 0;
  if (t.starts_with("fn ")) {
    kind = "fn";
    skip = 3;
  } else if (t.size() >= 9 && t.starts_with("function ")) {
    kind = "fn";
    skip = 9;
  } else if (t.size() < 6) {
    return std::nullopt;
  } else if (t.starts_with("class ")) {
    kind = "class";
    skip = 6;
  } else if (t.size() >= 7 && t.starts_with("struct ")) {
    kind = "struct";
    skip = 7;
  } else {
    return std::nullopt;
  }
  // The name must follow the keyword's single space directly; anything else there leaves it empty
  // and the line is ignored.
  const std::string_view name = word_run(t.substr(skip));
  if (name.empty()) return std::nullopt;
  return Symbol{std::string(name), std::string(kind), row, column};
}

// Removes the optional closing marks of a heading; the caller trims the space left before them.
std::string_view trim_hashes_end(std::string_view s) {
  while (!s.empty() && s.back() == '#') s.remove_suffix(1);
  return s;
}

// Handles both heading styles: leading hashes, and a title underlined with "=" or "-".
std::vector<Symbol> markdown_headings(const std::vector<std::string_view>& lines) {
  std::vector<Symbol> out;
  bool fence = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view u = util::trim_start(lines[i]);
    if (u.size() >= 3 && (u.starts_with("```") || u.starts_with("~~~"))) {
      // Either marker toggles the state. Lines inside a fence are skipped, so a shell comment such
      // as "# build" in a code block isn't taken for a heading.
      fence = !fence;
      continue;
    }
    if (fence) continue;
    std::size_t n = 0;
    while (n < u.size() && u[n] == '#') ++n;
    // Seven or more hashes are no heading, and a line of hashes alone has no character left to
    // decode.
    if (n >= 1 && n <= 6 && n < u.size()) {
      std::size_t j = n;
      if (util::is_unicode_space(util::decode_at(u, j))) {
        // "## Setup ##" loses its leading hashes, then the closing ones, then the space between,
        // leaving "Setup" with kind "h2".
        const std::string_view title = util::trim(trim_hashes_end(util::trim(u.substr(n))));
        if (!title.empty()) {
          out.push_back({std::string(title), "h" + std::to_string(n), i, leading_ws_bytes(lines[i])});
          continue;
        }
      }
    }
    // The underline style looks at the line above, which the first line doesn't have.
    if (i == 0) continue;
    const std::string_view prev = util::trim(lines[i - 1]);
    const std::string_view cur = util::trim(lines[i]);
    // A blank line above makes "---" a divider rather than an underline.
    if (prev.empty() || cur.size() < 3) continue;
    const bool eq = cur.find_first_not_of('=') == std::string_view::npos;
    const bool dash = cur.find_first_not_of('-') == std::string_view::npos;
    if (eq || dash) {
      // The heading is placed on the title's row: "Title" on row 4 with "=====" on row 5 is an h1
      // at row 4.
      out.push_back({std::string(prev), eq ? "h1" : "h2", i - 1, leading_ws_bytes(lines[i - 1])});
    }
  }
  return out;
}

// The source split after every line break; a final line break leaves no empty line.
std::vector<std::string_view> split_lines(std::string_view src) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start < src.size()) {
    const auto nl = src.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(src.substr(start));
      break;
    }
    std::string_view l = src.substr(start, nl - start);
    // Drops the carriage return of a CRLF ending, so "a\r\nb\n" gives "a" and "b".
    if (l.ends_with('\r')) l.remove_suffix(1);
    out.push_back(l);
    start = nl + 1;
  }
  return out;
}

// Drops repeats of one position when they are adjacent, as when two patterns capture the same node
// in turn. The first is kept; the vector isn't sorted, so repeats further apart remain.
template <class T>
void dedupe_consecutive_positions(std::vector<T>& v) {
  v.erase(std::unique(v.begin(), v.end(),
                      [](const T& a, const T& b) { return a.row == b.row && a.column == b.column; }),
          v.end());
}

}  // namespace

std::vector<Symbol> SyntaxState::symbols(const std::vector<std::string_view>& lines) const {
  if (tree_ && symbol_query()) {
    // Declared outside the branch below because `text` may point into it for the whole query run.
    std::string joined;
    std::string_view text = source_;
    if (text.empty()) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
      }
      text = joined;
    }
    const auto& q = symbol_query();
    std::vector<Symbol> out;
    auto cursor = ts::make_cursor();
    q->for_each_match(cursor.get(), ts_tree_root_node(tree_.get()), text, [&](const TSQueryMatch& m) {
      for (std::uint16_t c = 0; c < m.capture_count; ++c) {
        const std::string_view name = q->capture_name(m.captures[c].index);
        // Only captures of the form "symbol.<kind>" count. The prefix is 7 characters long, so
        // substr(7) below leaves the kind.
        if (name.size() <= 6 || !name.starts_with("symbol.")) continue;
        const TSNode node = m.captures[c].node;
        const std::string_view raw = ts::node_text(node, text);
        if (!util::valid_utf8(raw)) continue;
        std::string_view t = util::trim(trim_hashes_end(util::trim(raw)));
        // Keeps the first line of a capture that spans several. Without a line break find gives
        // npos, and the whole text stays.
        t = t.substr(0, t.find('\n'));
        if (t.ends_with('\r')) t.remove_suffix(1);
        t = util::trim(t);
        if (t.empty()) continue;
        const TSPoint start = ts_node_start_point(node);
        // The row comes from the tree and may lie beyond the caller's lines, in which case the
        // column is 0.
        const u64 column = start.row < lines.size() ? char_column(lines[start.row], start.column) : 0;
        Symbol s{std::string(t), std::string(name.substr(7)), start.row, column};
        // Overlapping patterns can produce the same symbol twice; an equal one already in the list
        // is not added again, wherever it stands.
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
      }
    });
    // An empty query result is not final: the text rules below get their turn.
    if (!out.empty()) return out;
  }
  std::vector<Symbol> out;
  if (mode_ == Lang::Markdown) return markdown_headings(lines);
  // For languages other than Rust and Markdown, a ready grammar makes the empty result stand. The
  // generic rule is a stopgap while the grammar isn't ready.
  if (mode_ != Lang::Rust && grammar::is_ready(mode_)) return out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto s = mode_ == Lang::Rust ? rust_line_rule(lines[i], i) : generic_line_rule(lines[i], i);
    if (s) out.push_back(std::move(*s));
  }
  return out;
}

std::vector<Symbol> SyntaxState::local_definitions() const {
  std::vector<Symbol> out;
  const auto& q = locals_query();
  if (!tree_ || !q || source_.empty()) return out;
  // These are views into source_, which stays unchanged during this const call.
  const auto lines = split_lines(source_);
  auto cursor = ts::make_cursor();
  q->for_each_match(cursor.get(), ts_tree_root_node(tree_.get()), source_, [&](const TSQueryMatch& m) {
    for (std::uint16_t c = 0; c < m.capture_count; ++c) {
      const std::string_view name = q->capture_name(m.captures[c].index);
      // The prefix "local.definition." has 17 characters, so "local.definition.variable.x" yields
      // kind "variable.x". Plain imports are left out.
      if (name.size() <= 16 || !name.starts_with("local.definition.") || name == "local.definition.import") {
        continue;
      }
      const TSNode node = m.captures[c].node;
      const std::string_view text = ts::node_text(node, source_);
      if (text.empty()) continue;
      const TSPoint p = ts_node_start_point(node);
      const u64 column = p.row < lines.size() ? char_column(lines[p.row], p.column) : 0;
      out.push_back({std::string(text), std::string(name.substr(17)), p.row, column});
    }
  });
  dedupe_consecutive_positions(out);
  return out;
}

std::vector<LocalSite> SyntaxState::definitions_of(std::string_view name) const {
  std::vector<LocalSite> out;
  for (const Symbol& s : local_definitions()) {
    if (s.name == name) out.push_back({s.kind, s.row, s.column});
  }
  return out;
}

std::vector<LocalSite> SyntaxState::references_of(std::string_view name) const {
  std::vector<LocalSite> out;
  const auto& q = locals_query();
  if (!tree_ || !q || source_.empty()) return out;
  const auto lines = split_lines(source_);
  auto cursor = ts::make_cursor();
  q->for_each_match(cursor.get(), ts_tree_root_node(tree_.get()), source_, [&](const TSQueryMatch& m) {
    for (std::uint16_t c = 0; c < m.capture_count; ++c) {
      const std::string_view cap = q->capture_name(m.captures[c].index);
      // The prefix has 15 characters and the dot after it stays in the kind:
      // "local.reference.call" gives ".call", and the bare name gives an empty kind.
      if (cap.size() < 15 || !cap.starts_with("local.reference")) continue;
      const TSNode node = m.captures[c].node;
      if (ts::node_text(node, source_) != name) continue;
      const TSPoint p = ts_node_start_point(node);
      const u64 column = p.row < lines.size() ? char_column(lines[p.row], p.column) : 0;
      out.push_back({std::string(cap.substr(15)), p.row, column});
    }
  });
  dedupe_consecutive_positions(out);
  return out;
}

// Finds the last variable definition at or before a position. The choice rests on text order
// alone, not on scope.
std::optional<LocalSite> SyntaxState::variable_definition_before(std::string_view name, u64 row,
                                                                 u64 column) const {
  std::optional<LocalSite> best;
  // The loop keeps the temporary vector alive, and nothing else uses it, so its entries may be
  // moved out.
  for (LocalSite& s : definitions_of(name)) {
    if (!(s.kind == "variable" || s.kind.starts_with("variable."))) continue;
    // A definition exactly at the position counts. With definitions at (2,4), (5,8) and (9,0),
    // asking for (5,8) returns (5,8), and asking for (5,7) returns (2,4).
    if (!(s.row < row || (s.row == row && s.column <= column))) continue;
    if (!best || s.row > best->row || (s.row == best->row && s.column >= best->column)) best = std::move(s);
  }
  return best;
}

}  // namespace synhl
