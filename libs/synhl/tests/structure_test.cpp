/*
 * Checks the structural side of SyntaxState: selections, enclosing nodes, swaps, brackets, text
 * objects, and the lists of symbols and definitions. Many tests share one parsed Rust snippet held
 * by RustState, look up byte offsets by searching that text, and turn returned ranges back into
 * text to compare. The symbol tests replace the source or use a state without a loaded grammar, so
 * both ways of finding symbols are covered, the query on a tree and the rules on lines. Where a
 * tree is wanted, the grammar is loaded before the state is created.
 */
#include <gtest/gtest.h>

#include "support.hpp"
#include "synhl/grammar/registry.hpp"
#include "synhl/syntax_state.hpp"

namespace synhl {
namespace structure_test {

using namespace synhl::testing;

// Offsets are found by searching, but row numbers are written into the tests: `add` covers rows 0
// to 9 and the two one-line functions are rows 10 and 11. The searches take the first match by
// default, so new text can move them.
const char* kRust =
    "fn add(a: i32, b: i32) -> i32 {\n"
    "    let x = f(a + 1, b);\n"
    "    if x > 0 {\n"
    "        let y = \"s\";\n"
    "        // note\n"
    "        return x;\n"
    "    }\n"
    "    let c = 'c';\n"
    "    x\n"
    "}\n"
    "fn one() {}\n"
    "fn swap() { f(x + 1, y); g(x, y); }\n";

struct RustState {
  TempHome home;
  // Member order matters: make() runs while `s` is initialised, after `home` exists but before
  // `src` does. That is why it reads kRust and not `src`.
  SyntaxState s = make();
  std::string src = kRust;

  SyntaxState make() {
    install_prebuilt(home, {"rust", "markdown"});
    EXPECT_TRUE(grammar::ensure_for_test(Lang::Rust));
    auto st = SyntaxState::create(Lang::Rust);
    st.set_source(kRust);
    return st;
  }
  // Offset of the n-th occurrence of `needle`.
  std::uint64_t at(std::string_view needle, int nth = 0) const {
    std::size_t p = src.find(needle);
    while (nth-- > 0) p = src.find(needle, p + 1);
    EXPECT_NE(p, std::string::npos) << needle;
    return p;
  }
  // The range is half-open: the first "a: i32" starts at byte 7 and has 6 bytes, which gives {7,
  // 13}.
  ByteRange span(std::string_view needle, int nth = 0) const {
    const auto p = at(needle, nth);
    return {p, p + needle.size()};
  }
  std::string text(std::optional<ByteRange> r) const {
    return r ? src.substr(r->first, r->second - r->first) : std::string("<none>");
  }
};

TEST(Structure, SelectionsGrowShrinkAndMove) {
  RustState r;
  const auto a = r.at("a + 1");
  // With an empty selection the node under the cursor is taken, bytes 46 to 47. With that node
  // already selected, the next call climbs to its parent, 46 to 51.
  EXPECT_EQ(r.text(r.s.expand_selection(a, a)), "a");
  EXPECT_EQ(r.text(r.s.expand_selection(a, a + 1)), "a + 1");
  const auto args = r.span("(a + 1, b)");
  // The third argument picks the child to shrink to. The comma's offset is 51, just where "a + 1"
  // ends, and still counts as that argument.
  EXPECT_EQ(r.text(r.s.shrink_selection(args.first, args.second, r.at(", b)"))), "a + 1");
  EXPECT_EQ(r.text(r.s.shrink_selection(args.first, args.second, r.at("b)"))), "b");
  const auto first_param = r.span("a: i32");
  EXPECT_EQ(r.text(r.s.sibling_selection(first_param.first, first_param.second, false)),
            "(a: i32, b: i32)");
  EXPECT_EQ(r.text(r.s.sibling_selection(first_param.first, first_param.second, true)), "b: i32");
  // Forward past the last statement of the function body: the next function.
  const auto last = r.span("x\n}");
  EXPECT_EQ(r.text(r.s.sibling_selection(last.first, last.first + 1, true)), "fn one() {}");
}

TEST(Structure, EnclosingNodesByCategory) {
  RustState r;
  const auto in_init = r.at("a + 1");
  EXPECT_EQ(r.text(r.s.enclosing_node(in_init, NodeCategory::Statement)), "let x = f(a + 1, b);");
  EXPECT_TRUE(r.text(r.s.enclosing_node(in_init, NodeCategory::Definition)).starts_with("fn add("));
  EXPECT_EQ(r.text(r.s.enclosing_node(r.at("f(a"), NodeCategory::Expression)), "f(a + 1, b)");
  EXPECT_EQ(r.text(r.s.enclosing_node(r.at("b);"), NodeCategory::Expression)), "(a + 1, b)");
}

TEST(Structure, SwapRanges) {
  RustState r;
  const auto x = r.at("x + 1, y");
  auto fwd = r.s.swap_ranges(x, x, true);
  ASSERT_TRUE(fwd.has_value());
  EXPECT_EQ(r.text(fwd->first), "x + 1");
  EXPECT_EQ(r.text(fwd->second), "y");
  const auto bare = r.at("x, y)");
  // The x in "g(x, y)" is a bare name, so the whole argument list is the unit that moves. It is
  // the last child of the call, so nothing follows it, and moving back pairs it with g. In the
  // case above the unit is "x + 1".
  EXPECT_FALSE(r.s.swap_ranges(bare, bare, true).has_value());
  auto back = r.s.swap_ranges(bare, bare, false);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(r.text(back->first), "(x, y)");
  EXPECT_EQ(r.text(back->second), "g");
}

TEST(Structure, BracketsStringsAndComments) {
  RustState r;
  const std::vector<std::pair<char32_t, char32_t>> pairs{{'(', ')'}, {'[', ']'}, {'{', '}'}};
  const auto open = r.at("(a + 1");
  const auto close = r.at(", b)") + 3;
  EXPECT_EQ(r.s.matching_bracket(open, pairs, false), close);
  EXPECT_EQ(r.s.matching_bracket(close, pairs, false), open);
  EXPECT_EQ(r.s.matching_bracket(r.at("+ 1"), pairs, true), close);
  EXPECT_FALSE(r.s.matching_bracket(r.at("a + 1"), pairs, false).has_value());
  EXPECT_TRUE(r.s.in_string_or_comment(r.at("\"s\"") + 1));
  EXPECT_TRUE(r.s.in_string_or_comment(r.at("note")));
  EXPECT_TRUE(r.s.in_string_or_comment(r.at("'c'") + 1));
  EXPECT_FALSE(r.s.in_string_or_comment(r.at("add")));
}

TEST(Structure, TextObjectsIndentsAndTopLevelRanges) {
  RustState r;
  const auto inside = r.at("let y");
  EXPECT_TRUE(r.text(r.s.textobject_range(r.src, inside, {"function.around"})).starts_with("fn add("));
  EXPECT_TRUE(r.text(r.s.textobject_range(r.src, inside, {"function.inside", "function.around"}))
                  .starts_with("{\n    let x"));
  EXPECT_FALSE(r.s.textobject_range(r.src, inside, {"class.around"}).has_value());
  // Two nested blocks around "let y"; the inner block counts on its opening and closing braces.
  EXPECT_EQ(r.s.indent_level(inside), 2u);
  EXPECT_EQ(r.s.indent_level(r.at("{\n        let y")), 2u);
  EXPECT_EQ(r.s.indent_level(r.at("}\n    let c")), 2u);
  EXPECT_EQ(r.s.indent_level(0), 0u);
  // These are row numbers, both ends included, in spite of the type's name. `one` and `swap` each
  // fit on one row and are left out.
  EXPECT_EQ(top_level_node_line_ranges(r.s, "function_item"), (std::vector<ByteRange>{{0, 9}}));
  // Without a tree everything is empty.
  auto plain = SyntaxState::create(Lang::Plain);
  plain.set_source(kRust);
  EXPECT_FALSE(plain.expand_selection(0, 1).has_value());
  EXPECT_FALSE(plain.indent_level(0).has_value());
  EXPECT_FALSE(plain.in_string_or_comment(0));
  EXPECT_TRUE(top_level_node_line_ranges(plain, "function_item").empty());
}

// The views point into `s`, so the caller's string must outlive them. Text that ends in a newline
// gives an empty last line.
std::vector<std::string_view> split(const std::string& s) {
  std::vector<std::string_view> out;
  std::string_view v = s;
  while (true) {
    const auto nl = v.find('\n');
    out.push_back(v.substr(0, nl));
    if (nl == std::string_view::npos) break;
    v.remove_prefix(nl + 1);
  }
  return out;
}

TEST(Symbols, QueryOutlineOfRust) {
  RustState r;
  const std::string src = "struct P { x: u8 }\nimpl P {\n    pub fn new() -> P { P { x: 1 } }\n}\nmod m {}\n";
  r.s.set_source(src);
  const auto got = r.s.symbols(split(src));
  // A symbol is name, kind, row and column, and with a tree the column is that of the name: in row
  // 2, four spaces, "pub " and "fn " put `new` at 11.
  const std::vector<Symbol> want{{"P", "struct", 0, 7}, {"P", "impl", 1, 5}, {"new", "fn", 2, 11}, {"m", "mod", 4, 4}};
  EXPECT_EQ(got, want);
}

TEST(Symbols, LineRulesWithoutATree) {
  TempHome home;
  auto rust = SyntaxState::create(Lang::Rust);  // grammar not loaded
  // Without a tree the column is where the line's text starts, not the name. The name is the word
  // after the keyword, even `mut` after static, and the keyword must stand as a word of its own,
  // so "impl<T>" and "pub(super)fn" give nothing.
  const std::pair<const char*, std::optional<Symbol>> cases[] = {
      {"pub(super) async fn run() {", Symbol{"run", "fn", 0, 0}},
      {"    pub const fn new()", Symbol{"new", "fn", 0, 4}},
      {"extern \"C\" fn cb()", Symbol{"cb", "fn", 0, 0}},
      {"impl<T> Foo for Bar", std::nullopt},
      {"impl Foo for Bar", Symbol{"Foo", "impl", 0, 0}},
      {"macro_rules! vec_of {", Symbol{"vec_of", "macro", 0, 0}},
      {"static mut COUNT: u32", Symbol{"mut", "static", 0, 0}},
      {"pub(super)fn x", std::nullopt},
      {"unsafe impl Send for X {}", Symbol{"Send", "impl", 0, 0}},
  };
  for (const auto& [line, want] : cases) {
    const auto got = rust.symbols({line});
    EXPECT_EQ(got.empty() ? std::nullopt : std::optional<Symbol>(got[0]), want) << line;
  }
  auto js = SyntaxState::create(Lang::JavaScript);
  const std::pair<const char*, std::optional<Symbol>> generic[] = {
      {"function draw(", Symbol{"draw", "fn", 0, 0}},
      {"class  Foo", std::nullopt},
      {"  struct point", Symbol{"point", "struct", 0, 2}},
      {"fn x", Symbol{"x", "fn", 0, 0}},
      {"class Ab", Symbol{"Ab", "class", 0, 0}},
  };
  for (const auto& [line, want] : generic) {
    const auto got = js.symbols({line});
    EXPECT_EQ(got.empty() ? std::nullopt : std::optional<Symbol>(got[0]), want) << line;
  }
}

TEST(Symbols, MarkdownHeadings) {
  TempHome home;
  auto md = SyntaxState::create(Lang::Markdown);  // heading scan without a tree
  const std::string text =
      "## Install ##\n#hashtag\n####### seven\nTitle\n===\n\n---\n```\n# not a heading\n```\n# \n  Sub\n  ---\n";
  // Row 1 lacks the space after its hash, row 2 has seven hashes, row 6 follows an empty row, row
  // 8 lies in a code fence and row 10 has no text. An underlined heading is reported at the row of
  // its text, not of the underline.
  const std::vector<Symbol> want{{"Install", "h2", 0, 0}, {"Title", "h1", 3, 0}, {"Sub", "h2", 11, 2}};
  EXPECT_EQ(md.symbols(split(text)), want);
}

TEST(Symbols, MarkdownQueryHeadingsDropClosingHashes) {
  RustState r;
  ASSERT_TRUE(grammar::ensure_for_test(Lang::Markdown));
  auto md = SyntaxState::create(Lang::Markdown);
  const std::string text = "# Title #\n\nText\n\nSecond\n------\n";
  md.set_source(text);
  const std::vector<Symbol> want{{"Title", "h1", 0, 2}, {"Second", "h2", 4, 0}};
  EXPECT_EQ(md.symbols(split(text)), want);
}

TEST(Symbols, LocalDefinitionsAndReferences) {
  RustState r;
  const std::string src =
      "fn k(p: u8) -> u8 {\n    let v = p;\n    let v = v + 1;\n    v\n}\n";
  r.s.set_source(src);
  const auto defs = r.s.local_definitions();
  const std::vector<Symbol> want{{"k", "function", 0, 3},
                                 {"p", "variable.parameter", 0, 5},
                                 {"v", "variable", 1, 8},
                                 {"v", "variable", 2, 8}};
  EXPECT_EQ(defs, want);
  // The nearest definition before the position wins, so the use in row 3 finds the second `v`.
  // Functions are not variables: local_definitions lists `k`, but this lookup does not find it.
  EXPECT_EQ(r.s.variable_definition_before("v", 1, 20), (LocalSite{"variable", 1, 8}));
  EXPECT_EQ(r.s.variable_definition_before("v", 3, 4), (LocalSite{"variable", 2, 8}));
  EXPECT_FALSE(r.s.variable_definition_before("v", 0, 30).has_value());
  EXPECT_EQ(r.s.variable_definition_before("p", 1, 12), (LocalSite{"variable.parameter", 0, 5}));
  EXPECT_FALSE(r.s.variable_definition_before("k", 4, 0).has_value());
  const auto refs = r.s.references_of("v");
  ASSERT_FALSE(refs.empty());
  EXPECT_EQ(refs.back(), (LocalSite{"", 3, 4}));
  EXPECT_TRUE(r.s.references_of("absent").empty());
}

}  // namespace structure_test
}  // namespace synhl
