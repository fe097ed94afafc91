// The tree-sitter runtime is built with its error recovery patched
// (tree-sitter/error-recovery-rows.patch). The tests also link the runtime as
// published, with its symbols renamed to published_<name> (CMakeLists.txt).
// Both parse the same texts, most of them broken so that recovery works hard,
// and must build the same tree: every node's type, field, range, flags and
// parse state, in walk order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support.hpp"
#include "synhl/grammar/build.hpp"

// The published runtime's functions that the comparison uses.
extern "C" {
// decltype of a function name is its function type, so each line declares a function with the
// signature tree-sitter's own header gives it, and no signature is typed out twice. The names must
// be exactly published_ plus the usual name, because SYNHL_RUNTIME pastes that prefix on.
decltype(ts_parser_new) published_ts_parser_new;
decltype(ts_parser_delete) published_ts_parser_delete;
decltype(ts_parser_set_language) published_ts_parser_set_language;
decltype(ts_parser_parse_string) published_ts_parser_parse_string;
decltype(ts_tree_delete) published_ts_tree_delete;
decltype(ts_tree_edit) published_ts_tree_edit;
decltype(ts_tree_root_node) published_ts_tree_root_node;
decltype(ts_tree_cursor_new) published_ts_tree_cursor_new;
decltype(ts_tree_cursor_delete) published_ts_tree_cursor_delete;
decltype(ts_tree_cursor_current_node) published_ts_tree_cursor_current_node;
decltype(ts_tree_cursor_current_field_name) published_ts_tree_cursor_current_field_name;
decltype(ts_tree_cursor_goto_first_child) published_ts_tree_cursor_goto_first_child;
decltype(ts_tree_cursor_goto_next_sibling) published_ts_tree_cursor_goto_next_sibling;
decltype(ts_tree_cursor_goto_parent) published_ts_tree_cursor_goto_parent;
decltype(ts_node_symbol) published_ts_node_symbol;
decltype(ts_node_type) published_ts_node_type;
decltype(ts_node_start_byte) published_ts_node_start_byte;
decltype(ts_node_end_byte) published_ts_node_end_byte;
decltype(ts_node_start_point) published_ts_node_start_point;
decltype(ts_node_end_point) published_ts_node_end_point;
decltype(ts_node_is_named) published_ts_node_is_named;
decltype(ts_node_is_missing) published_ts_node_is_missing;
decltype(ts_node_is_extra) published_ts_node_is_extra;
decltype(ts_node_is_error) published_ts_node_is_error;
decltype(ts_node_has_error) published_ts_node_has_error;
decltype(ts_node_parse_state) published_ts_node_parse_state;
}

namespace synhl::recovery_trees_test {
namespace {

using namespace synhl::testing;

// One runtime as a table of function pointers, so that walk and Parsers run the same code over
// either. A tree, cursor or parser must go back only to the table that made it. SYNHL_RUNTIME
// fills the members by position, so their order here and there must agree: neighbours of one type,
// such as start_byte and end_byte, would swap without a compile error.
struct Runtime {
  decltype(&ts_parser_new) parser_new;
  decltype(&ts_parser_delete) parser_delete;
  decltype(&ts_parser_set_language) set_language;
  decltype(&ts_parser_parse_string) parse;
  decltype(&ts_tree_delete) tree_delete;
  decltype(&ts_tree_edit) tree_edit;
  decltype(&ts_tree_root_node) root;
  decltype(&ts_tree_cursor_new) cursor_new;
  decltype(&ts_tree_cursor_delete) cursor_delete;
  decltype(&ts_tree_cursor_current_node) cursor_node;
  decltype(&ts_tree_cursor_current_field_name) cursor_field;
  decltype(&ts_tree_cursor_goto_first_child) first_child;
  decltype(&ts_tree_cursor_goto_next_sibling) next_sibling;
  decltype(&ts_tree_cursor_goto_parent) parent;
  decltype(&ts_node_symbol) symbol;
  decltype(&ts_node_type) type;
  decltype(&ts_node_start_byte) start_byte;
  decltype(&ts_node_end_byte) end_byte;
  decltype(&ts_node_start_point) start_point;
  decltype(&ts_node_end_point) end_point;
  decltype(&ts_node_is_named) is_named;
  decltype(&ts_node_is_missing) is_missing;
  decltype(&ts_node_is_extra) is_extra;
  decltype(&ts_node_is_error) is_error;
  decltype(&ts_node_has_error) has_error;
  decltype(&ts_node_parse_state) parse_state;
};

// Pastes the prefix p before each function name, in the member order of Runtime. An empty p leaves
// the name as it is: &p##ts_parser_new gives &ts_parser_new, and with published_ it gives
// &published_ts_parser_new.
#define SYNHL_RUNTIME(p)                                                                                     \
  Runtime {                                                                                                  \
    &p##ts_parser_new, &p##ts_parser_delete, &p##ts_parser_set_language, &p##ts_parser_parse_string,        \
        &p##ts_tree_delete, &p##ts_tree_edit, &p##ts_tree_root_node, &p##ts_tree_cursor_new,                \
        &p##ts_tree_cursor_delete, &p##ts_tree_cursor_current_node, &p##ts_tree_cursor_current_field_name,  \
        &p##ts_tree_cursor_goto_first_child, &p##ts_tree_cursor_goto_next_sibling,                           \
        &p##ts_tree_cursor_goto_parent, &p##ts_node_symbol, &p##ts_node_type, &p##ts_node_start_byte,       \
        &p##ts_node_end_byte, &p##ts_node_start_point, &p##ts_node_end_point, &p##ts_node_is_named,         \
        &p##ts_node_is_missing, &p##ts_node_is_extra, &p##ts_node_is_error, &p##ts_node_has_error,          \
        &p##ts_node_parse_state                                                                              \
  }
const Runtime kPatched = SYNHL_RUNTIME();
const Runtime kPublished = SYNHL_RUNTIME(published_);
#undef SYNHL_RUNTIME

// A node as the walk meets it.
struct Row {
  // The rows hold copies and no pointers into the tree, so they can be compared after the walk and
  // strings are compared by content, not by address.
  std::uint32_t depth = 0;
  TSSymbol symbol = 0;
  std::string type;
  std::string field;
  std::uint32_t start = 0, end = 0;
  std::uint32_t start_row = 0, start_column = 0, end_row = 0, end_column = 0;
  bool named = false, missing = false, extra = false, error = false, has_error = false;
  // The parser's state at the node. Comparing it catches trees that look alike but were reached
  // through different states, which matters when a later parse reuses their nodes.
  TSStateId state = 0;
  // The default compares every member, so a new one joins the comparison by itself, but it must
  // also be added at the right place in walk's positional list.
  bool operator==(const Row&) const = default;
};

// Used for failure messages only. A flag shows only when set, for example: depth 1 identifier#1
// field 'name' bytes 3-7 (0:3-0:7) named state 5. Rows and columns count from 0.
std::string show(const Row& r) {
  return fmt::format("depth {} {}#{} field '{}' bytes {}-{} ({}:{}-{}:{}){}{}{}{}{} state {}", r.depth, r.type,
                     r.symbol, r.field, r.start, r.end, r.start_row, r.start_column, r.end_row, r.end_column,
                     r.named ? " named" : "", r.missing ? " MISSING" : "", r.extra ? " extra" : "",
                     r.error ? " ERROR" : "", r.has_error ? " has-error" : "", r.state);
}

// Lists the nodes parent first, then children from left to right, with a cursor and a loop instead
// of recursion, so a deeply nested tree does not use up the call stack. The tree must not be null
// and must come from rt. The root always gives a row, so the result is never empty.
std::vector<Row> walk(const Runtime& rt, const TSTree* tree) {
  std::vector<Row> rows;
  TSTreeCursor c = rt.cursor_new(rt.root(tree));
  std::uint32_t depth = 0;
  for (;;) {
    const TSNode n = rt.cursor_node(&c);
    // Null when the node stands in no field; it becomes an empty string in the row, since a
    // std::string cannot be built from null.
    const char* field = rt.cursor_field(&c);
    const TSPoint s = rt.start_point(n), e = rt.end_point(n);
    rows.push_back({depth, rt.symbol(n), rt.type(n), field ? field : "", rt.start_byte(n), rt.end_byte(n), s.row,
                    s.column, e.row, e.column, rt.is_named(n), rt.is_missing(n), rt.is_extra(n), rt.is_error(n),
                    rt.has_error(n), rt.parse_state(n)});
    // The row is already stored, so going down first keeps parents ahead of their children.
    if (rt.first_child(&c)) {
      ++depth;
      continue;
    }
    // With no child left to enter, climb until some ancestor has a next sibling. For a root
    // holding A(B) and C, the walk goes from B up to A and then to C, back at depth 1. When there
    // is no parent either, the cursor is at the root and the walk is over; this is the only way
    // out, so the cursor is freed here.
    while (!rt.next_sibling(&c)) {
      if (!rt.parent(&c)) {
        rt.cursor_delete(&c);
        return rows;
      }
      --depth;
    }
  }
}

// What the texts of one grammar drove the parsers through.
struct Seen {
  // Counted on the published trees and summed over every text of the grammar, so the test's
  // closing checks measure the texts and not the patch.
  int trees = 0;
  int broken_trees = 0;
  int error_nodes = 0;
  int missing_nodes = 0;
};

// A parser of each runtime, kept over every text and grammar: the patched
// one keeps what it learnt of a language's states until the language changes.
class Parsers {
public:
  // Each parser is made and deleted by its own runtime. The class owns both, and copying is off
  // because a copy would delete them a second time.
  Parsers() : patched_(kPatched.parser_new()), published_(kPublished.parser_new()) {}
  ~Parsers() {
    kPatched.parser_delete(patched_);
    kPublished.parser_delete(published_);
  }
  Parsers(const Parsers&) = delete;
  Parsers& operator=(const Parsers&) = delete;

  // Must run before parse, as a parser without a language gives no tree. It returns void because
  // the ASSERT macros need that; a failed one leaves this function only.
  void use(const TSLanguage* language) {
    ASSERT_TRUE(kPatched.set_language(patched_, language));
    ASSERT_TRUE(kPublished.set_language(published_, language));
  }

  // Parses `text` with both, each from its own old tree when given, and
  // compares the trees; gives the new trees (patched, published).
  std::pair<TSTree*, TSTree*> parse(const std::string& label, std::string_view text, Seen& seen,
                                    const TSTree* old_patched = nullptr, const TSTree* old_published = nullptr) {
    const auto size = static_cast<std::uint32_t>(text.size());
    // An old tree must already be edited to match the new text, and it stays the caller's to
    // delete.
    TSTree* a = kPatched.parse(patched_, old_patched, text.data(), size);
    TSTree* b = kPublished.parse(published_, old_published, text.data(), size);
    EXPECT_TRUE(a && b) << label;
    // One of the two may still be a real tree here, so the caller has to check and free each by
    // itself.
    if (!a || !b) return {a, b};
    const std::vector<Row> got = walk(kPatched, a);
    const std::vector<Row> want = walk(kPublished, b);
    // Finds the first node that differs. If one list is merely a longer copy of the other, i stops
    // at the shorter length: with 5 patched rows equal to the first 5 of 7 published, i is 5 and
    // the patched side prints as (none).
    const std::size_t n = std::min(got.size(), want.size());
    std::size_t i = 0;
    while (i < n && got[i] == want[i]) ++i;
    if (i < n || got.size() != want.size()) {
      // Every differing text is counted, but only the first ten are printed, so one broad mistake
      // does not flood the log. The test checks the full count at its end.
      if (++differing_ <= 10) {
        ADD_FAILURE() << label << ": the trees part at node " << i << " of " << want.size() << " (patched "
                      << got.size() << ")\n  published: " << (i < want.size() ? show(want[i]) : "(none)")
                      << "\n  patched:   " << (i < got.size() ? show(got[i]) : "(none)");
      }
    }
    ++seen.trees;
    // The first row is the root, whose has_error covers the whole tree; the flag adds 0 or 1.
    seen.broken_trees += want.front().has_error;
    for (const Row& r : want) {
      seen.error_nodes += r.error;
      seen.missing_nodes += r.missing;
    }
    return {a, b};
  }

  void check(const std::string& label, std::string_view text, Seen& seen) {
    const auto [a, b] = parse(label, text, seen);
    if (a) kPatched.tree_delete(a);
    if (b) kPublished.tree_delete(b);
  }

  int differing() const { return differing_; }

private:
  TSParser* patched_;
  TSParser* published_;
  int differing_ = 0;
};

// A fixed sequence of numbers, so that every run breaks the texts alike.
class Numbers {
public:
  // SplitMix64: the state grows by a fixed step, wrapping at 64 bits, and next scrambles it into
  // the result. Equal seeds give equal sequences on every platform, which the standard library's
  // distributions do not promise.
  explicit Numbers(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // A number from 0 to n - 1. For n of 0 it gives 0, which avoids a division by zero, and draws
  // nothing from the sequence.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }

private:
  std::uint64_t s_;
};

// At byte `at`, `removed` bytes go out and `inserted` goes in. The offsets belong to the text the
// edit was drawn for and mean nothing in another.
struct Edit {
  std::size_t at = 0, removed = 0;
  std::string inserted;
};

// Pieces that open, close or stop constructs in most of the languages.
constexpr std::string_view kJunk[] = {"{", "}", "(", ")", "[", "]", ";", ",", "\"", "'", "`", "/*", "*/", "#",
                                      "<", ">", "=>", "fn ", "let ", "if (", "\n", "```", "${", ":", "\\",
                                      "<!--", "r#\"", "*", "- ", "    "};

Edit random_edit(Numbers& rnd, const std::string& text) {
  Edit e;
  // One past the size is allowed in the draw, so an edit can also land at the very end and append.
  e.at = rnd.below(text.size() + 1);
  switch (rnd.below(3)) {
    // Capped at the bytes left: at 8 in a text of 10, a draw of 24 removes 2, and at the end it
    // removes none.
    case 0: e.removed = std::min(text.size() - e.at, 1 + rnd.below(24)); break;
    case 1: e.inserted = kJunk[rnd.below(std::size(kJunk))]; break;
    default: {  // a piece of the text again, elsewhere
      // An empty text is fine here: below(0) gives 0, and substr from 0 gives an empty piece.
      // substr also clips a length that runs past the end.
      const std::size_t from = rnd.below(text.size());
      e.inserted = text.substr(from, 1 + rnd.below(40));
    }
  }
  return e;
}

std::string applied(const std::string& text, const Edit& e) {
  std::string out = text;
  out.replace(e.at, e.removed, e.inserted);
  return out;
}

// Row and column count from 0 and the column is in bytes, as tree-sitter counts them. In "ab\ncd",
// byte 4 is row 1, column 1. `byte` must not exceed the text's size.
TSPoint point_at(std::string_view text, std::size_t byte) {
  TSPoint p{0, 0};
  for (std::size_t i = 0; i < byte; ++i) {
    if (text[i] == '\n') {
      ++p.row;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

// The start and old end are measured in the text before the edit, the new end in the text after
// it. Taking 2 bytes at 1 out of "ab\ncd" and putting in "X" gives "aXcd": start 1 (0:1), old end
// 3 (1:0), new end 2 (0:2).
TSInputEdit input_edit(const std::string& before, const Edit& e) {
  const std::string after = applied(before, e);
  const auto end = e.at + e.inserted.size();
  return {static_cast<std::uint32_t>(e.at), static_cast<std::uint32_t>(e.at + e.removed),
          static_cast<std::uint32_t>(end), point_at(before, e.at), point_at(before, e.at + e.removed),
          point_at(after, end)};
}

// Every `step`-th bracket of `from` (from the `first` on) replaced by the
// bracket of `to` at the same place in the list, or dropped when `to` is empty.
std::string rebracket(const std::string& text, std::string_view from, std::string_view to, std::size_t first,
                      std::size_t step) {
  std::string out;
  std::size_t seen = 0;
  for (const char c : text) {
    const std::size_t k = from.find(c);
    // `seen` counts only characters found in `from`, so `first` must be below `step` for anything
    // to match. With ")]}" to "]})", first 0 and step 3, "f(a)[b]{c}" becomes "f(a][b]{c}". A `to`
    // that is not empty must be as long as `from`.
    if (k != std::string_view::npos && seen++ % step == first) {
      if (!to.empty()) out += to[k];
      continue;
    }
    out += c;
  }
  return out;
}

// The texts made from one sample: whole, cut short, with lines, bytes or
// brackets taken out, brackets mismatched, edited at random, and pieces of
// it alone (as an injected region is parsed).
std::vector<std::pair<std::string, std::string>> broken_texts(const std::string& text, std::uint64_t seed) {
  std::vector<std::pair<std::string, std::string>> out{{"whole", text}};
  // Multiplying before dividing keeps the cuts even: 100 bytes are cut at 11, 22 and so on up to
  // 88.
  for (int k = 1; k <= 8; ++k) out.emplace_back(fmt::format("cut {}/9", k), text.substr(0, text.size() * k / 9));
  for (std::size_t f = 0; f < 3; ++f) {
    out.emplace_back(fmt::format("without every 7th line from {}", f), without_lines(text, f, 7));
  }
  for (int k = 1; k <= 12; ++k) {
    for (const std::size_t len : {std::size_t{1}, std::size_t{7}, std::size_t{40}}) {
      // k stops at 12, so the place is inside any text that is not empty. erase clips at the end:
      // in 130 bytes the last place is 120, and 40 bytes out takes only the final 10.
      const std::size_t at = text.size() * k / 13;
      out.emplace_back(fmt::format("{} bytes out at {}", len, at), std::string(text).erase(at, len));
    }
  }
  for (std::size_t f = 0; f < 3; ++f) {
    out.emplace_back(fmt::format("closing brackets swapped from {}", f), rebracket(text, ")]}", "]})", f, 3));
    out.emplace_back(fmt::format("opening brackets swapped from {}", f), rebracket(text, "([{", "{([", f, 3));
    out.emplace_back(fmt::format("closing brackets dropped from {}", f), rebracket(text, ")]}>\"", "", f, 3));
    out.emplace_back(fmt::format("opening brackets dropped from {}", f), rebracket(text, "([{<", "", f, 4));
  }
  Numbers rnd(seed);
  for (int k = 0; k < 24; ++k) {
    std::string t = text;
    const std::size_t edits = 1 + rnd.below(6);
    // Each edit is drawn from the text as the edits before it left it, so its offsets fit.
    for (std::size_t i = 0; i < edits; ++i) t = applied(t, random_edit(rnd, t));
    out.emplace_back(fmt::format("{} random edits ({})", edits, k), t);
  }
  // Starts with 0, so there is always a line to draw from. A text ending in a newline adds a start
  // equal to its size, which the size check below skips.
  std::vector<std::size_t> line_starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') line_starts.push_back(i + 1);
  }
  for (int k = 0; k < 12; ++k) {
    // Up to 3 bytes past the line start, so that some pieces begin inside an indent or a token.
    const std::size_t at = line_starts[rnd.below(line_starts.size())] + rnd.below(4);
    const std::size_t len = 1 + rnd.below(300);
    if (at < text.size()) out.emplace_back(fmt::format("piece at {} of {}", at, len), text.substr(at, len));
  }
  return out;
}

struct Grammar {
  std::string name;
  const char* sample;  // under libs/synhl/tests/data
  bool recovers = true;  // false: the grammar takes any text without an error
};

TEST(ParserRecovery, PatchedRuntimeBuildsThePublishedTrees) {
  const std::vector<Grammar> grammars = {
      {"rust", "highlight-samples/macros.rs"},  {"javascript", "highlight-samples/templates.js"},
      {"markdown", "highlight-samples/notes.md", false},
      {"markdown_inline", "highlight-samples/notes.md", false},
      {"css", "parse-samples/styles.css"},       {"json", "parse-samples/settings.json"},
      {"python", "parse-samples/tasks.py"},      {"c", "parse-samples/ring.c"},
  };
  const fs::path data = env_dir("ZUVFE_SOURCE_DIR") / "libs/synhl/tests/data";
  std::map<std::string, std::string> samples;
  // Keeps the opened libraries, which the languages come from, through all the parses.
  std::vector<grammar::OpenedLibrary> libraries;
  std::map<std::string, const TSLanguage*> languages;
  for (const Grammar& g : grammars) {
    // Both markdown grammars use the same sample, so the eight grammars share seven texts.
    samples[g.sample] = read_text(data / g.sample);
    ASSERT_FALSE(samples[g.sample].empty()) << g.sample;
    auto lib = grammar::load_library(g.name, cached_library(g.name));
    ASSERT_TRUE(lib.has_value()) << g.name;
    libraries.push_back(*lib);
    languages[g.name] = lib->language;
  }

  Parsers parsers;
  std::map<std::string, Seen> seen;
  // Each grammar in turn on the same two parsers, and the first one again at
  // the end, after the others' states were learnt.
  std::vector<Grammar> order = grammars;
  order.push_back(grammars.front());
  // Raised after each use, so no two groups of random texts share a sequence, yet every run
  // repeats them. Each turn uses nine: one for broken_texts, six for the other samples and two for
  // the edit chains. The first grammar thus starts at 1 and, on its second turn, at 73, with new
  // random texts.
  std::uint64_t seed = 1;
  for (const Grammar& g : order) {
    parsers.use(languages[g.name]);
    Seen& s = seen[g.name];
    const std::string& own = samples[g.sample];
    for (const auto& [what, text] : broken_texts(own, seed++)) {
      parsers.check(fmt::format("{} {}: {}", g.name, g.sample, what), text, s);
    }
    // The other samples, a foreign language for this grammar.
    for (const auto& [name, text] : samples) {
      if (name == g.sample) continue;
      parsers.check(fmt::format("{} {}", g.name, name), text, s);
      Numbers rnd(seed++);
      std::string t = text;
      for (int k = 0; k < 3; ++k) t = applied(t, random_edit(rnd, t));
      parsers.check(fmt::format("{} {} edited", g.name, name), t, s);
    }
    // Edits parsed again from the old trees: each breaks the text a bit
    // more, from the whole sample and from a sample cut short.
    for (const std::string& start : {own, own.substr(0, own.size() * 5 / 9)}) {
      // `text` changes with each edit, while `start` keeps its size for the labels.
      std::string text = start;
      auto [a, b] = parsers.parse(fmt::format("{} {} from {} bytes", g.name, g.sample, text.size()), text, s);
      Numbers rnd(seed++);
      for (int k = 0; k < 12 && a && b; ++k) {
        const Edit e = random_edit(rnd, text);
        // Worked out before `text` is replaced below, because it needs the text the old trees were
        // built from.
        const TSInputEdit ie = input_edit(text, e);
        // Moves the old tree's positions to fit the new text; without it the parser would reuse
        // nodes at places that no longer match. Each runtime edits its own tree.
        kPatched.tree_edit(a, &ie);
        kPublished.tree_edit(b, &ie);
        text = applied(text, e);
        const auto [a2, b2] = parsers.parse(
            fmt::format("{} {} from {} bytes, edit {} at {}: {} out, '{}' in", g.name, g.sample, start.size(), k,
                        e.at, e.removed, e.inserted),
            text, s, a, b);
        // The old trees go only now, as the parse above still read them. The new pair then serves
        // as the old one for the next edit, so a difference in reuse can build up over the chain.
        kPatched.tree_delete(a);
        kPublished.tree_delete(b);
        a = a2;
        b = b2;
      }
      // Frees the last pair. After a failed parse one may be null while the other still needs
      // deleting.
      if (a) kPatched.tree_delete(a);
      if (b) kPublished.tree_delete(b);
    }
  }
  EXPECT_EQ(parsers.differing(), 0);

  // The texts must have driven the recovery: most trees hold errors, and
  // tokens were put in as missing.
  for (const Grammar& g : grammars) {
    const Seen& s = seen[g.name];
    if (!g.recovers) continue;
    // More than 70 percent, in whole numbers: of 100 trees, 71 broken ones pass (710 over 700) and
    // 70 do not.
    EXPECT_GT(s.broken_trees * 10, s.trees * 7) << g.name << ": " << s.broken_trees << " of " << s.trees;
    // More than five error nodes per tree on average, so that a few slightly broken texts are not
    // enough.
    EXPECT_GT(s.error_nodes, s.trees * 5) << g.name;
    EXPECT_GT(s.missing_nodes, 20) << g.name;
  }
  for (const auto& lib : libraries) grammar::close_library(lib);
}

}  // namespace
}  // namespace synhl::recovery_trees_test
