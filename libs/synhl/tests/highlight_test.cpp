/*
 * Checks the path from source text to coloured pieces. A SyntaxState is created for a language,
 * given text with set_source and asked for a window of lines; the spans are rendered as pairs of
 * text and colour class and compared with written tables or with a second way of computing them.
 * Loaded grammars and the palette are shared by the whole process, so a test loads its grammars
 * before creating states and sets the dark palette again after trying the light one. Further tests
 * cover injected languages, queries shared between states and threads, log records and grammars
 * that arrive late.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <thread>

#include <fmt/format.h>

#include "highlight_support.hpp"
#include "support.hpp"
#include "synhl/grammar/registry.hpp"
#include "synhl/highlight/style.hpp"
#include "synhl/syntax_state.hpp"
#include "synhl/ts.hpp"

namespace synhl {
namespace highlight_test {

using namespace synhl::testing;
using Lines = std::vector<LinePieces>;

// Highlights a window and renders it, after checking that the pieces of each line join back to
// that line. The default count is larger than any text used here, so it means everything from
// `first` on.
Lines hl(const SyntaxState& s, std::uint64_t first = 0, std::uint64_t count = 1000) {
  auto r = s.highlight(first, count);
  EXPECT_TRUE(covers(s, r, first));
  return render(r);
}

// The grammar is looked up in create(), so it must be loaded before this call; a state made
// earlier has no parser and shows plain lines.
SyntaxState state(Lang lang, std::string_view text) {
  auto s = SyntaxState::create(lang);
  s.set_source(text);
  return s;
}

// The expected table is full of commas, which the preprocessor takes as argument separators inside
// braces; taking it as ... and writing __VA_ARGS__ puts it together again. `actual` is evaluated
// once, and the do-while makes the macro a single statement.
#define EXPECT_PIECES(actual, ...)                 \
  do {                                             \
    const Lines got_ = (actual);                   \
    const Lines want_ = __VA_ARGS__;               \
    EXPECT_EQ(got_, want_) << dump(got_);          \
  } while (0)

TEST(Highlight, Json) {
  Loaded l({"json"});
  // The text ends with a newline, so it has a third, empty line, which has no pieces. The escape
  // \n stays a piece of its own although it has the same colour as the string around it.
  auto s = state(Lang::Json, "{\"name\": \"zuvfe\", \"n\": [1, 2.5, true, null],\n \"esc\": \"a\\nb\"}\n");
  EXPECT_PIECES(hl(s), {
      {{"{", "grey"}, {"\"name\"", "green"}, {":", "grey"}, {" ", "-"}, {"\"zuvfe\"", "green"}, {",", "grey"},
       {" ", "-"}, {"\"n\"", "green"}, {":", "grey"}, {" ", "-"}, {"[", "grey"}, {"1", "orange"}, {",", "grey"},
       {" ", "-"}, {"2.5", "orange"}, {",", "grey"}, {" ", "-"}, {"true", "orange"}, {",", "grey"}, {" ", "-"},
       {"null", "orange"}, {"]", "grey"}, {",", "grey"}},
      {{" ", "-"}, {"\"esc\"", "green"}, {":", "grey"}, {" ", "-"}, {"\"a", "green"}, {"\\n", "green"},
       {"b\"", "green"}, {"}", "grey"}},
      {},
  });
  // Windows: cut at the last line, empty past the end or for a count of 0.
  EXPECT_EQ(s.highlight(1, 100).size(), 2u);
  EXPECT_TRUE(s.highlight(3, 5).empty());
  EXPECT_TRUE(s.highlight(0, 0).empty());
  EXPECT_TRUE(s.highlight(UINT64_MAX, UINT64_MAX).empty());
  EXPECT_EQ(s.highlight(2, UINT64_MAX).size(), 1u);
  EXPECT_PIECES(hl(s, 1, 1), {{{" ", "-"}, {"\"esc\"", "green"}, {":", "grey"}, {" ", "-"}, {"\"a", "green"},
                               {"\\n", "green"}, {"b\"", "green"}, {"}", "grey"}}});
  // The light palette changes the colours of later highlights only.
  set_dark_palette(false);
  const auto light = s.highlight(0, 1);
  // The palette goes back to dark before the check, and the check still holds because a span
  // carries its finished RGB value and does not look the colour up later.
  set_dark_palette(true);
  // Piece 1 of the first line is "name" with its quotes, so this is the light palette's green.
  EXPECT_EQ(light[0][1].style.fg, (Rgb{0x58, 0x75, 0x39}));
}

TEST(Highlight, Rust) {
  Loaded l({"rust"});
  // The block comment covers three lines and code follows its end on the last of them, so one
  // capture has to be cut by lines and share a line with others.
  auto s = state(Lang::Rust,
                 "/// Adds.\npub fn add(a: i32, b: i32) -> i32 {\n    let s = \"x\\n\"; // c\n    a + b\n}\n"
                 "/* one\n\n   three */ const N: u8 = 1;\n");
  EXPECT_PIECES(hl(s), {
      {{"//", "grey+i"}, {"/", "grey+i"}, {" Adds.", "grey+i"}},
      {{"pub", "purple"}, {" ", "-"}, {"fn", "purple"}, {" ", "-"}, {"add", "blue"}, {"(", "grey"}, {"a", "text"},
       {":", "grey"}, {" ", "-"}, {"i32", "yellow"}, {",", "grey"}, {" ", "-"}, {"b", "text"}, {":", "grey"},
       {" ", "-"}, {"i32", "yellow"}, {")", "grey"}, {" ", "-"}, {"->", "cyan"}, {" ", "-"}, {"i32", "yellow"},
       {" ", "-"}, {"{", "grey"}},
      {{"    ", "-"}, {"let", "purple"}, {" ", "-"}, {"s", "text"}, {" ", "-"}, {"=", "cyan"}, {" ", "-"},
       {"\"x", "green"}, {"\\n", "green"}, {"\"", "green"}, {";", "grey"}, {" ", "-"}, {"// c", "grey+i"}},
      {{"    ", "-"}, {"a", "text"}, {" ", "-"}, {"+", "cyan"}, {" ", "-"}, {"b", "text"}},
      {{"}", "grey"}},
      // A comment over three lines colours its first and last lines; the empty middle has no piece.
      {{"/* one", "grey+i"}},
      {},
      {{"   three */", "grey+i"}, {" ", "-"}, {"const", "purple"}, {" ", "-"}, {"N", "orange"}, {":", "grey"},
       {" ", "-"}, {"u8", "yellow"}, {" ", "-"}, {"=", "cyan"}, {" ", "-"}, {"1", "orange"}, {";", "grey"}},
      {},
  });
}

// A #match? predicate over a 50,000-character identifier: the same colour as
// over a short one, without exhausting the stack.
TEST(Highlight, MatchPredicateOnAVeryLongIdentifier) {
  Loaded l({"rust"});
  const std::string long_name(50'000, 'K');
  // The short name gives the baseline: both are all capitals and must take the same colour.
  for (const std::string& name : {std::string("KEY"), long_name}) {
    auto s = state(Lang::Rust, "fn f() { g(" + name + "); }\n");
    const Lines got = hl(s);
    ASSERT_FALSE(got.empty());
    // Looks for a piece equal to the whole name, so an identifier split into several pieces is
    // also a failure.
    const auto it = std::find_if(got[0].begin(), got[0].end(), [&](const Piece& p) { return p.first == name; });
    // The dump would hold the 50,000-character name, so only its start is printed.
    ASSERT_NE(it, got[0].end()) << dump(got).substr(0, 400);
    EXPECT_EQ(it->second, "orange") << name.size();  // a constant by its #match? pattern
  }
}

// A #match? regex that starts with a character class is first tried on the
// text's first byte; those it fits and those it does not must match as the
// regex does (non-ASCII first characters, a class that may match nothing, an
// alternation, a negated class).
TEST(Highlight, MatchPredicatesThatStartWithAClass) {
  Loaded l({"rust"});
  const std::string text = "fn f() { KEY; Key; key; _k; K; k9; ex; \u00e9a; K\u00e9; }\n";
  auto s = state(Lang::Rust, text);
  const auto g = grammar::loaded(Lang::Rust);
  ASSERT_TRUE(g && s.tree());
  // `want` lists the identifiers that pass, in source order, f of the function itself included. In
  // "^[A-Z]*e" the class may match nothing, so ex passes though e is no capital, and Key passes as
  // K then e. In "^[A-Z]|9" the name k9 passes through the second branch alone, so its first byte
  // must not rule it out. In "^[-a-z]" the leading hyphen is a plain character, not a range.
  const struct {
    const char* predicate;
    std::vector<std::string> want;
  } cases[] = {
      {"#match? @x \"^[A-Z]\"", {"KEY", "Key", "K", "K\u00e9"}},
      {"#not-match? @x \"^[A-Z]\"", {"f", "key", "_k", "k9", "ex", "\u00e9a"}},
      {"#match? @x \"^[A-Z][A-Z0-9_]*$\"", {"KEY", "K"}},
      {"#match? @x \"^[a-z_]+$\"", {"f", "key", "_k", "ex"}},
      {"#match? @x \"^[A-Z]*e\"", {"Key", "ex"}},
      {"#match? @x \"^[A-Z]|9\"", {"KEY", "Key", "K", "k9", "K\u00e9"}},
      {"#match? @x \"^[^A-Z]\"", {"f", "key", "_k", "k9", "ex", "\u00e9a"}},
      {"#match? @x \"^[-a-z]\"", {"f", "key", "k9", "ex"}},
  };
  for (const auto& c : cases) {
    // The predicate stands inside the pattern's outer parentheses, so it filters that pattern's
    // matches. @x is the only capture, which is why the callback can read captures[0].
    auto q = ts::Query::compile(g->language(), fmt::format("((identifier) @x ({}))", c.predicate));
    ASSERT_TRUE(q.has_value()) << c.predicate;
    std::vector<std::string> got;
    auto cursor = ts::make_cursor();
    (*q)->for_each_match(cursor.get(), ts_tree_root_node(s.tree()), text, [&](const TSQueryMatch& m) {
      got.emplace_back(ts::node_text(m.captures[0].node, text));
    });
    EXPECT_EQ(got, c.want) << c.predicate;
  }
}

TEST(Highlight, JavaScriptWithCssTemplateAndInterpolation) {
  Loaded l({"javascript", "css"});
  // The css tag makes the template's content CSS, and each interpolation is JavaScript again. The
  // last one, ${}, is empty, so there is nothing inside it to colour while its marks keep the
  // string's green.
  auto s = state(Lang::JavaScript,
                 "class A { m() { return this.v; } }\nconst s = css`\n  color: red;\n  width: ${w}px;\n  x: ${};\n`;\n");
  EXPECT_PIECES(hl(s), {
      {{"class", "purple"}, {" ", "-"}, {"A", "cyan"}, {" ", "-"}, {"{", "grey"}, {" ", "-"}, {"m", "blue"},
       {"(", "grey"}, {")", "grey"}, {" ", "-"}, {"{", "grey"}, {" ", "-"}, {"return", "purple"}, {" ", "-"},
       {"this", "text"}, {".", "grey"}, {"v", "text"}, {";", "grey"}, {" ", "-"}, {"}", "grey"}, {" ", "-"},
       {"}", "grey"}},
      {{"const", "purple"}, {" ", "-"}, {"s", "text"}, {" ", "-"}, {"=", "cyan"}, {" ", "-"}, {"css", "blue"},
       {"`", "green"}},
      // CSS inside the template: the property and the value take CSS colours, the rest stays a string.
      {{"  ", "green"}, {"color", "cyan"}, {":", "grey"}, {" ", "green"}, {"red", "orange"}, {";", "grey"}},
      // The interpolation's inside is JavaScript; the CSS parse saw blanks there.
      {{"  ", "green"}, {"width", "cyan"}, {":", "grey"}, {" ", "green"}, {"${", "green"}, {"w", "text"},
       {"}", "green"}, {"px", "orange"}, {";", "grey"}},
      {{"  ", "green"}, {"x", "cyan"}, {":", "grey"}, {" ", "green"}, {"${", "green"}, {"}", "green"},
       {";", "grey"}},
      {{"`", "green"}, {";", "grey"}},
      {},
  });
  EXPECT_EQ(s.injection_layer_count(), 2u);  // css and javascript, made once
  (void)s.highlight(0, 100);
  // A second highlight reuses the layers of the first, so the count must not grow.
  EXPECT_EQ(s.injection_layer_count(), 2u);
  // The injected pieces follow a change of palette like the host's.
  set_dark_palette(false);
  const auto light = s.highlight(2, 1);
  set_dark_palette(true);
  // The size is asserted first because the next line indexes into the pieces.
  ASSERT_EQ(light[0].size(), 6u);
  EXPECT_EQ(light[0][1].style.fg, (Rgb{0x00, 0x71, 0x97}));  // "color", cyan
}

TEST(Highlight, MarkdownInlineAndFencedBlocks) {
  Loaded l({"markdown", "markdown_inline", "rust", "json"});
  // The fences differ on purpose: a loaded language, one without a grammar here, tildes with a
  // class in braces and capitals, and a word that names no language. Only the rust and JSON bodies
  // take the colours of their own language.
  const char* text =
      "# Title\n\nSome *em* and `code`.\n\n```rust\nfn main() {}\n```\n\n```yaml\na: 1\n```\n"
      "~~~ {.JSON}\n[1]\n~~~\n```text\n\"x\"\n```\n";
  auto s = state(Lang::Markdown, text);
  const Lines all = hl(s);
  EXPECT_PIECES(all, {
      {{"#", "grey"}, {" ", "-"}, {"Title", "yellow+b"}},
      {},
      {{"Some ", "-"}, {"*", "-+i"}, {"em", "-+i"}, {"*", "-+i"}, {" and ", "-"}, {"`", "orange/inline"},
       {"code", "orange/inline"}, {"`", "orange/inline"}, {".", "-"}},
      {},
      {{"```", "cyan/block"}, {"rust", "cyan/block"}},
      {{"fn", "purple"}, {" ", "-"}, {"main", "blue"}, {"(", "grey"}, {")", "grey"}, {" ", "-"}, {"{", "grey"},
       {"}", "grey"}},
      {{"```", "cyan/block"}},
      {},
      // No yaml grammar in the fence table: the block keeps its markdown pieces.
      {{"```", "cyan/block"}, {"yaml", "cyan/block"}},
      {{"a: 1", "cyan/block"}},
      {{"```", "cyan/block"}},
      {{"~~~", "cyan/block"}, {" {", "cyan/block"}, {".JSON", "cyan/block"}, {"}", "cyan/block"}},
      {{"[", "grey"}, {"1", "orange"}, {"]", "grey"}},
      {{"~~~", "cyan/block"}},
      // "text" names no language: the closing fence does not open a block.
      {{"```", "cyan/block"}, {"text", "cyan/block"}},
      {{"\"x\"", "cyan/block"}},
      {{"```", "cyan/block"}},
      {},
  });
  // A window that starts inside a block parses from its first visible line.
  EXPECT_PIECES(hl(s, 5, 1), {{{"fn", "purple"}, {" ", "-"}, {"main", "blue"}, {"(", "grey"}, {")", "grey"},
                               {" ", "-"}, {"{", "grey"}, {"}", "grey"}}});
  EXPECT_PIECES(hl(s, 12, 2), {{{"[", "grey"}, {"1", "orange"}, {"]", "grey"}}, {{"~~~", "cyan/block"}}});
}

TEST(Highlight, MarkdownWithoutItsGrammarStillColoursLoadedCodeBlocks) {
  Loaded l({"rust"});
  // rs is another name for rust. The last fence opens a block with no language that is never
  // closed, so the lines from there on stay plain.
  auto s = state(Lang::Markdown, "Text *x*\n```rs\nlet a = 1;\n```\n\n```\n");
  // Without a markdown parser each line outside a coloured block is one piece without a style. An
  // empty line is then a piece with empty text, whereas a parsed text gives no piece for it.
  EXPECT_FALSE(s.has_parser());
  EXPECT_PIECES(hl(s), {
      {{"Text *x*", "-"}},
      {{"```rs", "-"}},
      {{"let", "purple"}, {" ", "-"}, {"a", "text"}, {" ", "-"}, {"=", "cyan"}, {" ", "-"}, {"1", "orange"},
       {";", "grey"}},
      {{"```", "-"}},
      {{"", "-"}},
      {{"```", "-"}},
      {{"", "-"}},
  });
}

TEST(Highlight, FallbackAndEmptyText) {
  TempHome home;
  auto plain = SyntaxState::create(kNoLang);
  EXPECT_EQ(plain.mode(), Lang::Plain);
  plain.set_source("abc\n");
  // A plain state returns no lines at all, unlike the JavaScript state below, which lacks its
  // grammar but still returns each line as one unstyled piece.
  EXPECT_TRUE(plain.highlight(0, 10).empty());
  auto js = state(Lang::JavaScript, "a\n\nb");  // grammar not loaded
  EXPECT_PIECES(hl(js), {{{"a", "-"}}, {{"", "-"}}, {{"b", "-"}}});
  auto empty = state(Lang::JavaScript, "");
  StderrCapture cap;
  EXPECT_TRUE(empty.highlight(0, 10).empty());
  // Empty text is an ordinary case and must not be logged.
  EXPECT_EQ(cap.take(), "");
}

TEST(Highlight, FenceLanguages) {
  // Only the first word after the marks counts, without regard to case, so "TS extra" is
  // TypeScript. The whole word has to be a known name, so "rust,ignore" is none. Two marks open no
  // fence, an indent of two spaces does not matter, and jsonl gives Json, not JsonLines.
  const std::pair<const char*, std::optional<Lang>> cases[] = {
      {"```rust", Lang::Rust},        {"~~~ Rust", Lang::Rust},     {"```{.rust}", Lang::Rust},
      {"```rust,ignore", std::nullopt}, {"  ```jsonl", Lang::Json}, {"```yaml", std::nullopt},
      {"```", std::nullopt},          {"``rust", std::nullopt},     {"```sh", Lang::Shell},
      {"```TS extra", Lang::TypeScript}, {"```just", std::nullopt}, {"```h", Lang::C},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(fence_language(line), want) << line;
}

TEST(Highlight, ClipSpans) {
  const std::string line = "abcdef";
  TextStyle k;
  k.bold = true;
  // The spans are views into `line`, so it must outlive them and the clipped result.
  const std::vector<HighlightSpan> spans{{std::string_view(line).substr(0, 2), {}},
                                         {std::string_view(line).substr(2, 3), k},
                                         {std::string_view(line).substr(5, 1), {}}};
  // The range runs from 1 up to but not including 4. "ab" at 0 to 2 keeps "b", "cde" at 2 to 5
  // keeps "cd" with its bold style, and "f" at 5 falls outside and leaves no empty span behind.
  const auto c = clip_spans(spans, 1, 4);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].text, "b");
  EXPECT_EQ(c[1].text, "cd");
  EXPECT_TRUE(c[1].style.bold);
  // Position 6 is the end of the line, so nothing is left to keep.
  EXPECT_TRUE(clip_spans(spans, 6, 9).empty());
}

TEST(Highlight, SlowHighlightAndParseRecords) {
  using std::chrono::milliseconds;
  StderrCapture cap;
  // The first two calls lie one millisecond below their limits and write nothing. The next two
  // meet them exactly, 10 ms for a highlight and 100 ms for a parse, and give the two records
  // expected.
  highlight::log_slow_highlight(Lang::Rust, 0, 100, milliseconds(9), true);
  highlight::log_slow_parse(Lang::Rust, 0, 1, milliseconds(99), true);
  highlight::log_slow_highlight(Lang::Rust, 4, 100, milliseconds(10), false);
  highlight::log_slow_parse(Lang::Json, 0, 1, milliseconds(100), true);
  const auto lines = lines_of(cap.take());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"level\":\"warn\""), std::string::npos);
  EXPECT_NE(lines[0].find("\"module\":\"synhl::highlight\",\"function\":\"log_slow_highlight\","
                          "\"message\":\"slow syntax highlight\",\"payload\":{\"elapsed\":\"10ms\","
                          "\"first_line\":\"5\",\"height\":\"100\",\"mode.name\":\"rust\",\"tree_sitter\":\"false\"}}"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"function\":\"log_slow_parse\",\"message\":\"slow syntax parse\",\"payload\":{"
                          "\"bytes\":\"0\",\"elapsed\":\"100ms\",\"lines\":\"1\",\"mode.name\":\"json\","
                          "\"parsed_tree\":\"true\"}}"),
            std::string::npos)
      << lines[1];
}

TEST(SyntaxState, TextLinesAndParsing) {
  Loaded l({"json"});
  // A JsonLines state keeps no text, even with the json grammar loaded: its source stays empty and
  // it has the one line that starts at 0.
  auto none = SyntaxState::create(Lang::JsonLines);
  none.set_source("{\"a\":1}\n");
  EXPECT_EQ(none.source(), "");
  EXPECT_EQ(none.line_starts(), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(none.line(0), "");

  auto s = SyntaxState::create(Lang::Json);
  EXPECT_TRUE(s.has_parser());
  // Only \n ends a line, so the \r stays in the first line's text. The lines start at bytes 0, 3
  // and 5, the last being the empty line after the final newline.
  s.set_source("a\r\nb\n");
  EXPECT_EQ(s.line_starts(), (std::vector<std::uint64_t>{0, 3, 5}));
  EXPECT_EQ(s.line(0), "a\r");
  EXPECT_EQ(s.line(2), "");
  EXPECT_EQ(s.line(3), "");
  EXPECT_EQ(s.parse_error(), "syntax tree contains errors");
  s.set_source("[1,\n2]");
  EXPECT_FALSE(s.parse_error().has_value());
  ASSERT_NE(s.tree(), nullptr);
  // An incremental edit: "2" becomes "true".
  TSInputEdit e{4, 5, 8, {1, 0}, {1, 1}, {1, 4}};
  // "[1,\n" takes four bytes, so the 2 lies at byte 4, row 1, column 0. Its old end is byte 5, and
  // "true" moves the end to 4 + 4 = 8, column 4. The edit's numbers and the new text have to
  // agree, since the tree is adjusted by the first and the source by the second.
  s.edit(e, "true");
  EXPECT_EQ(s.source(), "[1,\ntrue]");
  char* sexp = ts_node_string(ts_tree_root_node(s.tree()));
  EXPECT_STREQ(sexp, "(document (array (number) (true)))");
  // ts_node_string returns memory from malloc that the caller has to free.
  std::free(sexp);
  s.set_source("");
  // Empty text is still parsed, so there is a tree; only clear() takes it away.
  EXPECT_NE(s.tree(), nullptr);
  EXPECT_EQ(s.line_starts().size(), 1u);
  s.clear();
  EXPECT_EQ(s.tree(), nullptr);
  s.edit(e, "x");  // nothing to edit after clear
  EXPECT_EQ(s.source(), "");
  std::ostringstream os;
  // An open bracket alone gives a tree with an error in it, so has_tree is true and parse_error is
  // filled at the same time.
  os << state(Lang::Json, "[");
  EXPECT_EQ(os.str(),
            "SyntaxState { mode: Json, has_parser: true, has_tree: true, has_highlight_query: true, "
            "has_textobject_query: false, has_symbol_query: false, has_locals_query: false, "
            "has_injection_query: false, has_indent_query: false, source_len: 1, "
            "parse_error: Some(\"syntax tree contains errors\") }");
}

// The queries a grammar's load compiled serve every state of it: states of one
// language, languages that share a grammar, and a language injected into itself.
TEST(Highlight, StatesShareTheirGrammarsCompiledQueries) {
  Loaded l({"rust", "javascript"});
  auto a = SyntaxState::create(Lang::Rust);
  const auto b = SyntaxState::create(Lang::Rust);
  // Rules out null first, because two missing queries would also compare equal below.
  ASSERT_NE(a.highlight_query(), nullptr);
  ASSERT_NE(a.injection_query(), nullptr);
  EXPECT_EQ(a.highlight_query(), b.highlight_query());
  EXPECT_EQ(a.textobject_query(), b.textobject_query());
  EXPECT_EQ(a.symbol_query(), b.symbol_query());
  EXPECT_EQ(a.locals_query(), b.locals_query());
  EXPECT_EQ(a.injection_query(), b.injection_query());
  EXPECT_EQ(a.indent_query(), b.indent_query());
  a.set_source("m!(1);\n");
  (void)a.highlight(0, 1);
  ASSERT_EQ(a.injection_layer_count(), 1u);  // macro bodies are Rust again
  // The injected layer must point to the host's compiled query, not to a copy of its own.
  EXPECT_EQ(a.injection_layer(Lang::Rust)->highlights, a.highlight_query());
  // Both states are temporaries, so the addresses are only compared and never followed.
  EXPECT_EQ(SyntaxState::create(Lang::JavaScript).highlight_query(),
            SyntaxState::create(Lang::TypeScript).highlight_query());
}

// The capture pass as its steps read, for one state alone: the grammar's
// highlights query compiled for it, run over the window's bytes, each capture
// cut into the window lines it touches, then each line's pieces.
std::vector<std::vector<HighlightSpan>> capture_pass_as_written(const SyntaxState& st, std::uint64_t first,
                                                                std::uint64_t count) {
  const auto grammar = grammar::loaded(st.mode());
  EXPECT_TRUE(grammar);
  // gtest's ASSERT_ macros need a function returning void, so a failure here is recorded with
  // EXPECT and followed by an explicit return.
  if (!grammar) return {};
  const auto query = ts::Query::compile(grammar->language(), *grammar->text(grammar::QueryKind::highlights));
  EXPECT_TRUE(query);
  if (!query) return {};
  const auto& starts = st.line_starts();
  const std::uint64_t lines = starts.size(), size = st.source().size();
  // The sum is not guarded against overflow, so callers have to pass small counts, as the windows
  // below do.
  const std::uint64_t end = std::min(lines, first + count);
  if (first >= end) return {};
  std::vector<std::vector<CaptureSpan>> spans(end - first);
  // The range ends where the line after the window starts, or at the end of the text when the
  // window reaches the last line.
  const std::uint64_t from = starts[first], to = end < lines ? starts[end] : size;
  auto cursor = ts::make_cursor();
  // The byte range chooses the matches that touch the window but does not cut their nodes, which
  // may start before it or end after it; the row loop below does the cutting.
  ts_query_cursor_set_byte_range(cursor.get(), static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to));
  (*query)->for_each_match(cursor.get(), ts_tree_root_node(st.tree()), st.source(), [&](const TSQueryMatch& m) {
    for (std::uint16_t i = 0; i < m.capture_count; ++i) {
      const TSNode node = m.captures[i].node;
      const std::string_view name = (*query)->capture_name(m.captures[i].index);
      const std::uint64_t s = ts_node_start_byte(node), e = ts_node_end_byte(node);
      const std::uint64_t rs = ts_node_start_point(node).row, re = ts_node_end_point(node).row;
      for (std::uint64_t r = std::max(rs, first); r <= std::min(re, end - 1); ++r) {
        // A line ends just before its newline, which belongs to no piece; the last line has none
        // and ends at the text's size.
        const std::uint64_t ls = starts[r], le = r + 1 < lines ? starts[r + 1] - 1 : size;
        const std::uint64_t sc = s < ls ? 0 : s - ls;
        // Columns are bytes from the line's start. In "abcd\nefghi" a node over bytes 2 to 9 gives
        // 2 to 4 on the first line, cut at the line end, and 0 to 4 on the second, which starts at
        // byte 5.
        const std::uint64_t ec = std::min(e < ls ? 0 : e - ls, le - ls);
        // A line the node crosses without covering a byte, such as an empty line in a comment,
        // gets no span. Overlapping captures are all kept here with their priority and are settled
        // by build_line_spans.
        if (sc < ec) spans[r - first].push_back({sc, ec, capture_priority(name), capture_style(name)});
      }
    }
  });
  std::vector<std::vector<HighlightSpan>> out;
  for (std::uint64_t r = first; r < end; ++r) out.push_back(build_line_spans(st.line(r), spans[r - first]));
  return out;
}

// Texts with nothing to inject: what a state highlights with its grammar's
// queries compiled once, walked with the injections as one query over a whole
// text, is what the capture pass gives with the highlights query compiled for
// the state alone, for the whole text and for windows of it, broken texts
// included.
TEST(Highlight, ASharedQueryWalkedOnceGivesTheCapturePassAsWritten) {
  Loaded l({"rust", "css", "json"});
  const std::pair<Lang, std::string> texts[] = {
      {Lang::Rust,
       "use std::collections::HashMap;\nconst MAX_LEN: usize = 0x10;\n\n#[derive(Debug, Clone)]\n"
       "pub enum Shape<'a> { Unit, Named { label: &'a str }, Pair(u8, i64) }\n"
       "impl<'a> Shape<'a> {\n    pub fn area(&self, k: f64) -> Option<f64> {\n"
       "        match self {\n            Shape::Unit => None,\n            Shape::Pair(a, b) if *a > 2 => "
       "Some(*a as f64 * k + *b as f64),\n            _ => Some(MAX_LEN as f64),\n        }\n    }\n}\n"
       "fn main() { let mut m: HashMap<String, Vec<u8>> = HashMap::new(); m.insert(\"k\".into(), Vec::new()); }\n"},
      {Lang::Rust, "fn broken(x: u8 -> {\n    let y = [1, 2;\n    struct S { a: }\n\n    x + \n"},
      {Lang::Css,
       ":root { --accent: #3a5c7e; }\n@media (max-width: 600px) {\n  .card > a:hover::after {\n"
       "    color: var(--accent);\n    margin: 0 auto 1.5em;\n    content: \"\\201C\";\n  }\n}\n"},
      {Lang::Json, "{\n  \"a\": [1, -2.5e3, true, null],\n  \"b\": {\"c\": \"d\\n\"}\n}\n"},
  };
  for (const auto& [lang, text] : texts) {
    SCOPED_TRACE(text.substr(0, 30));
    const auto st = state(lang, text);
    ASSERT_NE(st.highlight_query(), nullptr);
    const std::uint64_t lines = st.line_starts().size();
    // Covers the exact length, a count far past the end, the start alone, a window that begins
    // inside the text, and one that begins on the last line and runs over.
    const std::pair<std::uint64_t, std::uint64_t> windows[] = {{0, lines}, {0, 1000}, {0, 3}, {2, 4}, {lines - 1, 5}};
    for (const auto& [first, count] : windows) {
      const auto got = st.highlight(first, count);
      const auto want = capture_pass_as_written(st, first, count);
      EXPECT_EQ(render(got), render(want)) << first << "+" << count << "\n" << dump(render(got));
      ASSERT_EQ(got.size(), want.size());
      // The pieces must be views into the state's own source, not copies, so their addresses are
      // compared as well as their content.
      for (std::size_t i = 0; i < got.size(); ++i)
        for (std::size_t k = 0; k < got[i].size() && k < want[i].size(); ++k)
          EXPECT_EQ(got[i][k].text.data(), want[i][k].text.data()) << "line " << first + i << " piece " << k;
    }
  }
}

// States made and highlighted on several threads at once, sharing the compiled
// queries, give what one state alone gives.
TEST(Highlight, StatesOnSeveralThreadsAtOnceMatchOneAlone) {
  Loaded l({"rust", "markdown", "markdown_inline"});
  const std::pair<Lang, std::string> texts[] = {
      {Lang::Rust,
       "/// Sums *all* of `v`.\nfn f(v: &[u64]) -> u64 {\n    println!(\"{} {}\", v.len(), 1);\n"
       "    v.iter().filter(|x| **x > 2).sum()\n}\n"},
      {Lang::Markdown, "# T\n\nSome *em* and `code`.\n\n```rust\nfn main() { m!(1); }\n```\n"},
  };
  // The expected pieces are computed on this thread before the others start; afterwards the
  // threads only read them.
  std::vector<Lines> alone;
  for (const auto& [lang, text] : texts) alone.push_back(hl(state(lang, text)));
  // Makes sure the reference holds real lines, as equal but empty results would prove nothing.
  ASSERT_GT(alone[0].size(), 4u);
  constexpr int kThreads = 4, kRounds = 25;
  // Every round waits until all four threads have arrived, so that states are created and
  // highlighted at the same moment and not one after another.
  std::barrier start(kThreads);
  std::atomic<int> differing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        // In round 0 threads 0 and 2 take the Rust text and threads 1 and 3 the Markdown text, and
        // they swap each round. Both texts are thus always in work together, and both need Rust's
        // queries because the Markdown holds a rust block.
        const std::size_t k = static_cast<std::size_t>(t + round) % 2;
        auto s = state(texts[k].first, texts[k].second);
        if (render(s.highlight(0, 1000)) != alone[k]) differing.fetch_add(1);
      }
    });
  }
  // Joining comes before the counter is read and before the vectors the threads refer to go out of
  // scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(differing.load(), 0);
}

TEST(SyntaxState, GrammarArrivingLaterIsInstalledOnRequest) {
  TempHome home;
  install_prebuilt(home, {"json"});
  auto s = SyntaxState::create(Lang::Json);
  EXPECT_FALSE(s.has_parser());
  // The library file is in the home but has not been loaded, so there is nothing to install yet.
  EXPECT_FALSE(s.try_install_grammar());
  s.set_source("[1]");
  TSInputEdit e{1, 2, 2, {0, 1}, {0, 2}, {0, 2}};
  // Without a parser an edit still changes the text, replacing byte 1, while the tree stays null.
  s.edit(e, "2");
  EXPECT_EQ(s.source(), "[2]");
  EXPECT_EQ(s.tree(), nullptr);
  ASSERT_TRUE(grammar::ensure_for_test(Lang::Json));
  EXPECT_TRUE(s.try_install_grammar());
  // Installing brings the parser but parses nothing; the tree appears with the next set_source.
  EXPECT_EQ(s.tree(), nullptr);
  // The call returns true only when it installs something, so a second call returns false.
  EXPECT_FALSE(s.try_install_grammar());
  s.set_source("[3]");
  EXPECT_NE(s.tree(), nullptr);
}

}  // namespace highlight_test
}  // namespace synhl

namespace synhl {
namespace highlight_test {

using namespace synhl::testing;

// An injected language whose grammar is not loaded keeps the host's pieces and
// is loaded in the background; the next highlight includes it.
TEST(Highlight, InjectedGrammarLoadsInTheBackground) {
  TempHome home;
  install_prebuilt(home, {"javascript"});
  auto events = grammar::GrammarEventChannel::make(0);
  grammar::init(events);
  ASSERT_TRUE(grammar::finish_blocking_load(Lang::JavaScript));
  // Empties the channel of events from the JavaScript load, so that the Ready awaited below can
  // only be caused by the highlight.
  while (events->try_recv()) {
  }
  auto s = SyntaxState::create(Lang::JavaScript);
  s.set_source("css`a { color: red; }`;\n");
  // This call asks for the css grammar and does not wait for it, so the whole template is still
  // one string piece.
  const auto before = render(s.highlight(0, 1));
  EXPECT_EQ(before, (std::vector<LinePieces>{{{"css", "blue"}, {"`a { color: red; }`", "green"}, {";", "grey"}}}))
      << dump(before);
  std::optional<grammar::GrammarEvent> e;
  do {
    // Events other than Ready are skipped. A wait of 60 seconds without an event returns nothing,
    // which ends the loop and fails the assertion after it instead of hanging.
    e = events->recv_for(std::chrono::seconds(60));
  } while (e && !std::holds_alternative<grammar::GrammarEvent::Ready>(e->value));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(std::get<grammar::GrammarEvent::Ready>(e->value).lang, Lang::Css);
  // The text is not set again in between: the same state picks up the css grammar on its next
  // highlight.
  const auto after = render(s.highlight(0, 1));
  EXPECT_EQ(after, (std::vector<LinePieces>{{{"css", "blue"}, {"`", "green"}, {"a", "red"}, {" ", "green"},
                                             {"{", "grey"}, {" ", "green"}, {"color", "cyan"}, {":", "grey"},
                                             {" ", "green"}, {"red", "orange"}, {";", "grey"}, {" ", "green"},
                                             {"}", "grey"},
                                             {"`", "green"}, {";", "grey"}}}))
      << dump(after);
}

}  // namespace highlight_test
}  // namespace synhl
