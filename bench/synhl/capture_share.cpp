// How much of a real source file the highlights queries reach: for each seed
// grammar, the share of named leaf nodes (named nodes without children) that
// lie inside a node some highlights capture names, with the seeded query (as
// the program reads it, bases included) beside the grammar package's own
// published highlights query, both run on the same tree through the same
// predicate evaluation. Captures named "_…" only feed predicates and do not
// count. A second pair of columns counts every token (all leaves, keywords
// and punctuation included).
//
// Samples come from bench/synhl/fetch-samples.sh ($ZUVFE_DEPS/synhl-samples);
// grammars from the npm packages the bootstrap unpacks. Exits with 1 when a
// seeded query reaches fewer leaves than the published one.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "synhl/grammar/build.hpp"
#include "synhl/grammar/home.hpp"
#include "synhl/ts.hpp"

namespace {

namespace fs = std::filesystem;
using Range = std::pair<std::uint32_t, std::uint32_t>;

// One row of the table. The published paths start at the package root and not at subpath, which is
// why the markdown rows repeat the folder name in them.
struct Grammar {
  const char* name;
  const char* package;             // folder under npm/unpacked
  const char* subpath;             // folder holding src/ inside the package
  std::vector<const char*> published;  // highlights files, as the package's tree-sitter.json lists them
  const char* samples;             // folder under synhl-samples
};

// The order carries meaning: markdown has to come before markdown_inline, because main collects
// the inline ranges while it measures the former and parses them in the latter.
const std::vector<Grammar>& grammars() {
  static const std::vector<Grammar> g = {
      {"rust", "tree-sitter-rust-0.24.0", "", {"queries/highlights.scm"}, "rust"},
      {"python", "tree-sitter-python-0.25.0", "", {"queries/highlights.scm"}, "python"},
      {"zig", "tree-sitter-zig-1.1.2", "", {"queries/highlights.scm"}, "zig"},
      {"javascript",
       "tree-sitter-javascript-0.25.0",
       "",
       {"queries/highlights.scm", "queries/highlights-jsx.scm", "queries/highlights-params.scm"},
       "javascript"},
      {"json", "tree-sitter-json-0.24.8", "", {"queries/highlights.scm"}, "json"},
      {"toml", "tree-sitter-toml-0.7.0", "", {"queries/highlights.scm"}, "toml"},
      {"markdown",
       "tree-sitter-markdown-0.3.2",
       "tree-sitter-markdown",
       {"tree-sitter-markdown/queries/highlights.scm"},
       "markdown"},
      {"markdown_inline",
       "tree-sitter-markdown-0.3.2",
       "tree-sitter-markdown-inline",
       {"tree-sitter-markdown-inline/queries/highlights.scm"},
       "markdown"},
      {"css", "tree-sitter-css-0.25.0", "", {"queries/highlights.scm"}, "css"},
      {"html", "tree-sitter-html-0.23.2", "", {"queries/highlights.scm"}, "html"},
      {"xml", "tree-sitter-xml-0.7.0", "xml", {"queries/xml/highlights.scm"}, "xml"},
      {"bash", "tree-sitter-bash-0.25.1", "", {"queries/highlights.scm"}, "bash"},
      {"c", "tree-sitter-c-0.24.1", "", {"queries/highlights.scm"}, "c"},
      {"lua", "tree-sitter-lua-0.4.1", "", {"queries/highlights.scm"}, "lua"},
      {"sql", "tree-sitter-sql-0.3.11", "", {"queries/highlights.scm"}, "sql"},
      {"hcl", "tree-sitter-hcl-1.2.0", "", {}, "hcl"},
      {"go", "tree-sitter-go-0.25.0", "", {"queries/highlights.scm"}, "go"},
      {"yaml", "tree-sitter-yaml-0.7.1", "", {"queries/highlights.scm"}, "yaml"},
  };
  return g;
}

// Seed grammars with no grammar package on the registries this project reaches.
constexpr const char* kUnreachable[] = {"nu", "dockerfile", "just", "diff", "rust_format_args", "qz"};

// A file that cannot be read counts as empty text; no error reaches the caller.
std::string read_all(const fs::path& p) { return synhl::grammar::read_file(p).value_or(""); }

// Counts line breaks, so a last line without one is left out: "a\nb" gives 1.
std::size_t line_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}


// Byte ranges with the end excluded, in document order, which covered() relies on. Every entry of
// named is also in all.
struct Leaves {
  std::vector<Range> named, all;
};

// Walks the tree depth first with one cursor instead of recursion, so nesting depth costs no call
// stack and leaves come out in document order. When inline_nodes is given, the ranges of named
// "inline" nodes are appended to it; earlier entries stay.
void collect_leaves(TSNode root, Leaves& leaves, std::vector<Range>* inline_nodes) {
  TSTreeCursor c = ts_tree_cursor_new(root);
  for (;;) {
    const TSNode n = ts_tree_cursor_current_node(&c);
    const std::uint32_t s = ts_node_start_byte(n), e = ts_node_end_byte(n);
    if (inline_nodes != nullptr && ts_node_is_named(n) && std::string_view(ts_node_type(n)) == "inline") {
      inline_nodes->emplace_back(s, e);
    }
    // Leaves of zero width, such as the missing tokens the parser inserts to recover from an
    // error, hold no text to highlight and are left out of both lists.
    if (ts_node_child_count(n) == 0) {
      if (s < e) leaves.all.emplace_back(s, e);
      if (ts_node_is_named(n) && s < e) leaves.named.emplace_back(s, e);
    } else if (ts_tree_cursor_goto_first_child(&c)) {
      // The cursor now stands on the first child, which has to be visited itself before any move
      // to a sibling.
      continue;
    }
    // Climbs until some ancestor has a next sibling. The cursor cannot leave the node it was
    // created on, so a failed step to the parent means the whole tree has been seen.
    while (!ts_tree_cursor_goto_next_sibling(&c)) {
      if (!ts_tree_cursor_goto_parent(&c)) {
        ts_tree_cursor_delete(&c);
        return;
      }
    }
  }
}

// Returns one range per counted capture of each match, in match order; ranges may repeat, nest or
// overlap, and covered() copes with that.
std::vector<Range> captured(const synhl::ts::Query& q, TSNode root, std::string_view text) {
  std::vector<Range> out;
  auto cursor = synhl::ts::make_cursor();
  q.for_each_match(cursor.get(), root, text, [&](const TSQueryMatch& m) {
    for (std::uint16_t i = 0; i < m.capture_count; ++i) {
      if (q.capture_name(m.captures[i].index).starts_with("_")) continue;
      out.emplace_back(ts_node_start_byte(m.captures[i].node), ts_node_end_byte(m.captures[i].node));
    }
  });
  return out;
}

// Leaves (in document order) that lie inside one of the ranges.
std::uint64_t covered(const std::vector<Range>& leaves, std::vector<Range> ranges) {
  // Sorted by start, the ranges need only one forward pass beside the leaves. The parameter is a
  // copy, so the caller can pass the same list again.
  std::sort(ranges.begin(), ranges.end());
  std::uint64_t n = 0;
  std::size_t j = 0;
  std::uint32_t reach = 0;
  bool any = false;
  for (const auto& [s, e] : leaves) {
    while (j < ranges.size() && ranges[j].first <= s) {
      // reach is the furthest end among the ranges that start at or before this leaf, so reach >=
      // e means that a single range holds the whole leaf. With ranges (0,10) and (2,4), leaf (5,8)
      // sees reach 10 and counts, though the later range ends before it; leaf (8,12) does not
      // count, since 10 < 12.
      reach = any ? std::max(reach, ranges[j].second) : ranges[j].second;
      any = true;
      ++j;
    }
    if (any && reach >= e) ++n;
  }
  return n;
}

// Sums over all samples of one grammar, so a long file weighs more in the shares than a short one.
// The published sums stay 0 when there is no usable published query.
struct Tally {
  std::uint64_t leaves = 0, ours = 0, published = 0;
  std::uint64_t tokens = 0, ours_tokens = 0, published_tokens = 0;
  void add(const Leaves& l, const synhl::ts::Query& o, const synhl::ts::Query* p, TSNode root,
           std::string_view text) {
    leaves += l.named.size();
    tokens += l.all.size();
    // Each query runs once per tree, and its ranges are then measured against both leaf lists.
    const std::vector<Range> oc = captured(o, root, text);
    ours += covered(l.named, oc);
    ours_tokens += covered(l.all, oc);
    if (p != nullptr) {
      const std::vector<Range> pc = captured(*p, root, text);
      published += covered(l.named, pc);
      published_tokens += covered(l.all, pc);
    }
  }
};

// One decimal, so 1 of 3 gives "33.3%"; a whole of zero gives "-" instead of a division by zero.
std::string percent(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? "-" : fmt::format("{:.1f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

}  // namespace

// Returns 2 when the setup fails before anything is measured. A grammar that does not load, or
// whose seeded query or parser cannot be made, also leads to 1, but the remaining rows are still
// measured.
int main() {
  const char* deps_env = std::getenv("ZUVFE_DEPS");
  // An empty variable is treated like an unset one and falls back to the path fixed at build time.
  const fs::path deps = deps_env && *deps_env ? fs::path(deps_env) : fs::path(SYNHL_BENCH_DEPS);
  const fs::path samples = deps / "synhl-samples";
  if (!fs::exists(samples / ".stamp")) {
    fmt::print(stderr, "no samples in {}: run bench/synhl/fetch-samples.sh first\n", samples.string());
    return 2;
  }
  // mkdtemp replaces the X characters in place, so it needs a writable string of our own.
  std::string tmpl = (fs::temp_directory_path() / "synhl-share-XXXXXX").string();
  const fs::path home = mkdtemp(tmpl.data());
  // Has to come before the grammar calls below, which are meant to work with the manifest written
  // under this temporary directory and not with the user's own home.
  setenv("HOME", home.c_str(), 1);
  std::string manifest;
  for (const Grammar& g : grammars()) {
    // The subpath key is written only for rows that have one: markdown gets it, rust has just the
    // path.
    manifest += fmt::format("[[grammar]]\nname = \"{}\"\nsource = {{ path = \"{}\"{} }}\n\n", g.name,
                            (deps / "npm/unpacked" / g.package / "package").string(),
                            *g.subpath ? fmt::format(", subpath = \"{}\"", g.subpath) : "");
  }
  fs::create_directories(home / ".wox");
  if (auto w = synhl::grammar::write_file(home / ".wox/grammars.toml", manifest); !w) {
    fmt::print(stderr, "cannot write the manifest: {}\n", w.error().text());
    return 2;
  }
  if (auto s = synhl::grammar::seed_manifest(); !s) {
    fmt::print(stderr, "seeding failed: {}\n", s.error().text());
    return 2;
  }

  bool below = false;
  fmt::print("{:<16} {:<22} {:>6} {:>7} {:>9}  {:>6} {:>7} {:>9}  {:>5} {:>9}\n", "", "", "named", "", "",
             "all", "", "", "query", "");
  fmt::print("{:<16} {:<22} {:>6} {:>7} {:>9}  {:>6} {:>7} {:>9}  {:>5} {:>9}\n", "grammar", "sample", "leaves",
             "ours", "published", "tokens", "ours", "published", "lines", "published");
  // These two outlive a single row: the markdown row fills them and the markdown_inline row reads
  // them. The ranges are byte offsets into the text.
  std::vector<Range> markdown_inline_nodes;
  std::string markdown_text;
  for (const Grammar& g : grammars()) {
    auto loaded = synhl::grammar::load_or_build(g.name);
    if (!loaded) {
      fmt::print("{:<16} load failed: {}\n", g.name, loaded.error().to_string());
      below = true;
      continue;
    }
    const std::string ours_text = loaded->texts[0].value_or("");
    auto ours = synhl::ts::Query::compile(loaded->language, ours_text);
    std::string published_text;
    for (const char* f : g.published) {
      // The added line break keeps the last line of one file, perhaps a comment, from running into
      // the first line of the next; javascript joins three files this way.
      published_text += read_all(deps / "npm/unpacked" / g.package / "package" / f) + "\n";
    }
    // Stays null both when the package lists no query and when its query does not compile; the row
    // tells the two apart as "none" and "invalid".
    std::shared_ptr<synhl::ts::Query> published;
    std::string published_error;
    if (!g.published.empty()) {
      auto p = synhl::ts::Query::compile(loaded->language, published_text);
      if (p) {
        published = *p;
      } else {
        // A published query that fails to compile does not count against ours: the row is still
        // measured and the exit status is unaffected.
        published_error = p.error();
      }
    }
    auto parser = synhl::ts::new_parser(loaded->language);
    if (!ours || !parser) {
      fmt::print("{:<16} {}\n", g.name, !ours ? "seeded query: " + ours.error() : parser.error());
      below = true;
      continue;
    }
    Tally t;
    std::string names;
    const bool is_inline = std::string_view(g.name) == "markdown_inline";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(samples / g.samples)) files.push_back(e.path());
    // Directory iteration has no fixed order; sorting keeps the sample column the same from run to
    // run.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      const std::string text = read_all(f);
      names += (names.empty() ? "" : "+") + f.filename().string();
      if (is_inline) {
        // The inline grammar parses the text of the block grammar's inline nodes.
        for (const auto& [s, e] : markdown_inline_nodes) {
          const std::string_view piece = std::string_view(markdown_text).substr(s, e - s);
          synhl::ts::Tree tree = synhl::ts::parse(parser->get(), piece);
          Leaves leaves;
          collect_leaves(ts_tree_root_node(tree.get()), leaves, nullptr);
          // Offsets in this tree count from the start of the piece, so the predicates must be
          // given the piece and not the whole markdown text.
          t.add(leaves, **ours, published.get(), ts_tree_root_node(tree.get()), piece);
        }
        // The pieces come from the markdown row and not from f, so one pass covers them all; going
        // on would count them again for each further file.
        break;
      }
      synhl::ts::Tree tree = synhl::ts::parse(parser->get(), text);
      Leaves leaves;
      const bool is_markdown = std::string_view(g.name) == "markdown";
      collect_leaves(ts_tree_root_node(tree.get()), leaves, is_markdown ? &markdown_inline_nodes : nullptr);
      if (is_markdown) markdown_text = text;
      t.add(leaves, **ours, published.get(), ts_tree_root_node(tree.get()), text);
    }
    std::string pub = published ? percent(t.published, t.leaves)
                                : (g.published.empty() ? "none" : "invalid");
    // Compares the raw counts of named leaves, which share one total, so rounding hides nothing:
    // 900 against 901 of 10000 both print as 9.0% and still fail. Equal counts pass, and the token
    // columns have no say.
    if (published && t.ours < t.published) {
      below = true;
      pub += " BELOW";
    }
    const std::string pub_tokens = published ? percent(t.published_tokens, t.tokens) : "-";
    // The widths match those of the two header lines and have to change with them; the joined
    // sample names are cut to fit their column.
    fmt::print("{:<16} {:<22} {:>6} {:>7} {:>9}  {:>6} {:>7} {:>9}  {:>5} {:>9}\n", g.name, names.substr(0, 22),
               t.leaves, percent(t.ours, t.leaves), pub, t.tokens, percent(t.ours_tokens, t.tokens), pub_tokens,
               line_count(ours_text),
               g.published.empty() ? std::string("-") : fmt::format("{}", line_count(published_text)));
    if (!published_error.empty()) fmt::print("  published query does not compile: {}\n", published_error);
    synhl::grammar::close_library({loaded->library, loaded->language});
  }
  // Listed so that the table accounts for these grammars too; they do not affect the exit status.
  for (const char* name : kUnreachable) {
    fmt::print("{:<16} not measured: no grammar source is reachable here (npm, Debian)\n", name);
  }
  std::error_code ec;
  // The overload with an error code does not throw on a failed removal, so leftovers in the
  // temporary directory cannot change the result.
  fs::remove_all(home, ec);
  return below ? 1 : 0;
}
