/*
 * Checks the seeded query files and the seed manifest against the real grammar packages. The first
 * test compiles the queries of each listed folder with a grammar's parser library, the second
 * parses short snippets and looks at which highlight names land on one token, and the third reads
 * manifest entries and needs no library. The first two gather their failures in one string and
 * compare it with an empty one at the end, so a single run names each bad file or row. A library
 * that does not load still ends its test at once.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>

#include "support.hpp"
#include "synhl/grammar/build.hpp"
#include "synhl/grammar/home.hpp"
#include "synhl/lang.hpp"
#include "synhl/ts.hpp"

namespace synhl::grammar {
namespace seed_queries_test {

using namespace synhl::testing;

// The seeded query files compile against the published grammar packages;
// every failure is listed at once.
TEST(SeedQueries, FitThePublishedGrammars) {
  std::string failures;
  // Left is the query folder, right the grammar it must fit. The names differ only for ecma, whose
  // queries are compiled with javascript, so that library is opened twice, once per folder.
  const std::pair<const char*, const char*> folders[] = {
      {"ecma", "javascript"}, {"javascript", "javascript"}, {"rust", "rust"}, {"python", "python"},
      {"go", "go"},           {"c", "c"},                   {"bash", "bash"}, {"html", "html"},
      {"lua", "lua"},         {"toml", "toml"},             {"yaml", "yaml"}, {"zig", "zig"},
      {"hcl", "hcl"},         {"xml", "xml"},               {"sql", "sql"},   {"json", "json"},
      {"css", "css"},         {"markdown", "markdown"},     {"markdown_inline", "markdown_inline"}};
  for (const auto& [folder, g] : folders) {
    auto lib = load_library(g, cached_library(g));
    ASSERT_TRUE(lib.has_value()) << g << ": " << lib.error().to_string();
    for (const SeedQuery& q : seed_queries()) {
      // The slash keeps a folder name from matching as the start of another: "c/" does not take in
      // paths under css, nor "markdown/" those of markdown_inline.
      if (!q.path.starts_with(std::string(folder) + "/")) continue;
      // The compiled query lives for one turn of the loop, so it is gone before the library it was
      // compiled with is closed below.
      auto compiled = ts::Query::compile(lib->language, q.text);
      if (!compiled) failures += std::string(q.path) + ": " + compiled.error() + "\n";
    }
    close_library(*lib);
  }
  EXPECT_EQ(failures, "");
}

// The seeded highlights queries name each language's constructs: one row per
// construct, checked on the first occurrence of its token in the snippet.
TEST(SeedQueries, HighlightEachLanguagesConstructs) {
  TempHome home;
  // Seeding runs before any query is read back; if it fails, the test stops here and does not
  // report a failure for each row.
  ASSERT_TRUE(seed_manifest().has_value());
  // A row passes when one of the captures that cover exactly `token` is named `capture`. Since
  // only the first occurrence of the token in `source` is looked at, a new snippet must not
  // contain the same bytes earlier. In "SELECT a FROM s.t" the token "s" is found at offset 14,
  // because the search is case-sensitive and skips the S of SELECT.
  const struct {
    const char* grammar;
    const char* source;
    const char* token;
    const char* capture;
  } cases[] = {
      {"rust", "fn f() -> Option<u8> { Some(1) }", "Some", "type.enum.variant.builtin"},
      {"rust", "fn f() -> Result<(), E> { g()?; Ok(()) }", "?", "keyword.control.exception"},
      {"rust", "fn f() { println!(\"{}\", 1); }", "println", "function.builtin"},
      {"rust", "fn f() { unsafe { g() } }", "unsafe", "keyword.special"},
      {"rust", "macro_rules! m { ($x:expr) => { $x }; }", "expr", "type.builtin"},
      {"rust", "fn f() { let v = Vec::new(); }", "new", "constructor"},
      {"rust", "use crate::a::B;", "crate", "keyword"},
      {"rust", "impl S { fn len(&self) -> usize { 0 } }", "len", "function.method"},
      {"rust", "impl S { fn me() -> Self { S } }", "Self", "type.builtin"},
      {"rust", "const MAX: u32 = 1;", "MAX", "constant"},
      {"rust", "fn f(mut count: u8) {}", "count", "variable.parameter.mutable"},
      {"rust", "fn f(x: f32) -> i32 { x as i32 }", "as", "keyword.operator"},
      {"sql", "SELECT COUNT(*) FROM t", "COUNT", "function.builtin"},
      {"sql", "SELECT CASE WHEN a THEN 1 END FROM t", "CASE", "keyword.conditional"},
      {"sql", "SELECT a FROM t WHERE b IS NULL", "NULL", "constant.builtin"},
      {"sql", "SELECT a FROM t WHERE b = TRUE", "TRUE", "constant.builtin.boolean"},
      {"sql", "CREATE TABLE t (name varchar(20))", "varchar", "type.builtin"},
      {"sql", "SELECT a FROM t WHERE b AND c", "AND", "keyword.operator"},
      {"sql", "SELECT a FROM t LIMIT 42", "42", "constant.numeric.integer"},
      {"sql", "SELECT a FROM s.t", "s", "namespace"},
      {"sql", "CREATE TABLE t (name text)", "name", "field"},
      {"sql", "CREATE TEMPORARY TABLE t (a int)", "TEMPORARY", "keyword.modifier"},
      {"sql", "BEGIN; COMMIT;", "COMMIT", "keyword.control"},
      {"zig", "const std = @import(\"std\");", "std", "namespace"},
      {"zig", "const Point = struct { x: i32 };", "Point", "type"},
      {"zig", "const Point = struct { x: i32 };", "x", "variable.other.member"},
      {"zig", "fn f() !void { try g(); }", "try", "keyword.control.exception"},
      {"zig", "fn f() void { defer g(); }", "defer", "keyword.control"},
      {"zig", "fn f(a: u8) void { _ = a; }", "a", "variable.parameter"},
      {"zig", "fn f() void { const x: ?u8 = null; _ = x; }", "null", "constant.builtin"},
      {"zig", "fn f() usize { return @sizeOf(u8); }", "@sizeOf", "function.builtin"},
      {"zig", "test \"adds\" { }", "test", "keyword.function"},
      {"zig", "fn f(a: bool, b: bool) bool { return a and b; }", "and", "keyword.operator"},
      {"xml", "<?xml version=\"1.0\"?><a href=\"x\">t</a>", "version", "keyword"},
      {"xml", "<?xml version=\"1.0\"?><a href=\"x\">t</a>", "href", "attribute"},
      {"xml", "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", "DOCTYPE", "keyword.directive"},
      {"xml", "<a><![CDATA[raw]]></a>", "raw", "markup.raw.block"},
      {"yaml", "key: &anc 1\n", "anc", "label"},
      {"yaml", "key: 1.5\n", "1.5", "constant.numeric.float"},
      {"yaml", "---\nkey: on\n", "---", "punctuation.special"},
      {"markdown", "| a | b |\n|---|---|\n| 1 | 2 |\n", "---", "punctuation.special"},
      {"markdown_inline", "a ~~gone~~ b", "~~gone~~", "comment.unused"},
      {"markdown_inline", "a &amp; b", "&amp;", "constant.character.escape"},
      {"bash", "echo -n hi\n", "echo", "function.builtin"},
      {"bash", "echo -n hi\n", "-n", "constant"},
      {"bash", "[[ $a =~ ^x ]]\n", "^x", "string.regexp"},
      {"bash", "f() { local v=1; }\n", "local", "keyword.storage"},
      {"bash", "for i in 1; do :; done\n", "done", "keyword.control.repeat"},
      {"lua", "local t = {}\nfunction t.go() end\n", "go", "function"},
      {"lua", "print(x)\n", "print", "function.builtin"},
      {"lua", "local s = require(\"x\")\n", "require", "keyword.control.import"},
      {"lua", "x:method()\n", "method", "function.method"},
      {"lua", "local c = a and b\n", "and", "keyword.operator"},
      {"lua", "goto done\n", "done", "label"},
      {"python", "class A:\n    def _hid(self): pass\n", "_hid", "function.method.private"},
      {"python", "def f():\n    \"\"\"Doc.\"\"\"\n", "\"\"\"Doc.\"\"\"", "comment.block.documentation"},
      {"python", "print(len(x))\n", "len", "function.builtin"},
      {"python", "x = None\n", "None", "constant.builtin"},
      {"python", "s = f\"{a!r}\"\n", "!r", "string.special"},
      {"python", "raise ValueError(\"x\")\n", "ValueError", "type.builtin"},
      {"python", "@staticmethod\ndef f(): pass\n", "staticmethod", "function.builtin"},
      {"python", "from os import path as p\n", "os", "namespace"},
      {"go", "package main\n", "main", "namespace"},
      {"go", "package m\nfunc (s *S) run() {}\n", "run", "function.method.private"},
      {"go", "package m\nfunc f() { x := make([]int, 0) }\n", "make", "function.builtin"},
      {"go", "package m\nfunc f() { v := NewThing() }\n", "NewThing", "constructor"},
      {"go", "package m\ntype T struct { A int `json:\"a\"` }\n", "`json:\"a\"`", "string.special"},
      {"go", "package m\nconst ( A = iota )\n", "iota", "constant.builtin"},
      {"c", "#define MAX(a, b) a\n", "MAX", "function.macro"},
      {"c", "static int x;\n", "static", "keyword.storage.modifier"},
      {"c", "enum e { RED };\n", "RED", "type.enum.variant"},
      {"c", "size_t n;\n", "size_t", "type.builtin"},
      {"c", "int f(void) { return sizeof(int); }\n", "sizeof", "keyword.operator"},
      {"c", "#include <stdio.h>\n", "<stdio.h>", "string.special.path"},
      {"css", "a:hover { color: red; }", "hover", "attribute"},
      {"css", "a { color: red; }", "red", "constant"},
      {"css", ".b { width: calc(1px + 2px); }", "calc", "function.builtin"},
      {"css", "@media screen { a { color: red; } }", "@media", "keyword.directive"},
      {"html", "<p>Hello</p>", "Hello", "spell"},
      {"toml", "[server.http]\nport = 80\n", "server.http", "type"},
      {"toml", "[server.http]\nport = 80\n", "port", "string.special.key"},
      {"hcl", "resource \"a\" \"b\" {\n  count = var.n\n}\n", "resource", "type"},
      {"hcl", "resource \"a\" \"b\" {\n  count = var.n\n}\n", "var", "variable.builtin"},
      {"hcl", "y = [for v in l : v]\n", "for", "keyword.control.repeat"},
      {"javascript", "const x = Math.max(1, 2);", "Math", "type.builtin"},
      {"javascript", "outer: for (;;) { break outer; }", "outer", "label"},
      {"javascript", "const e = <App title=\"x\" />;", "App", "constructor"},
      {"javascript", "const e = <App title=\"x\" />;", "title", "attribute"},
      {"javascript", "if (typeof x) {}", "typeof", "keyword.operator"},
      {"javascript", "const r = /ab+c/gi;", "gi", "string.special"},
      {"javascript", "import * as ns from \"m\";", "ns", "namespace"},
      {"javascript", "const n = 0x1F;", "0x1F", "constant.numeric.integer"},
      {"javascript", "const n = 1.5e3;", "1.5e3", "constant.numeric.float"},
      {"javascript", "/** Doc */\nfunction f() {}", "/** Doc */", "comment.block.documentation"},
  };
  // Holds one open library and one compiled highlights query for each grammar, filled at the first
  // row that names it, so later rows need no second load or compile.
  std::map<std::string, std::pair<OpenedLibrary, std::shared_ptr<ts::Query>>> grammars;
  std::string failures;
  for (const auto& c : cases) {
    auto it = grammars.find(c.grammar);
    if (it == grammars.end()) {
      auto lib = load_library(c.grammar, cached_library(c.grammar));
      ASSERT_TRUE(lib.has_value()) << c.grammar << ": " << lib.error().to_string();
      // Slot 0 of read_queries holds the highlights text, the only kind these rows are about. The
      // query must compile here, because without it no row of the grammar can be judged.
      auto q = ts::Query::compile(lib->language, read_queries(c.grammar)[0].value_or(""));
      ASSERT_TRUE(q.has_value()) << c.grammar << ": " << q.error();
      it = grammars.emplace(c.grammar, std::pair{*lib, *q}).first;
    }
    const auto& [lib, query] = it->second;
    auto parser = ts::new_parser(lib.language);
    ASSERT_TRUE(parser.has_value());
    const std::string_view text = c.source;
    const ts::Tree tree = ts::parse(parser->get(), text);
    const std::size_t at = text.find(c.token);
    ASSERT_NE(at, std::string_view::npos) << c.token;
    std::set<std::string> names;
    auto cursor = ts::make_cursor();
    // The query runs over the whole tree from the root, so the callback sees matches for other
    // parts of the snippet as well and has to filter them by range.
    query->for_each_match(cursor.get(), ts_tree_root_node(tree.get()), text, [&](const TSQueryMatch& m) {
      for (std::uint16_t i = 0; i < m.capture_count; ++i) {
        const TSNode n = m.captures[i].node;
        // Start and end must both agree, so captures of a larger node around the token or of a
        // smaller one inside it do not count. For "gi" in "const r = /ab+c/gi;" the range is bytes
        // 16 to 18, with the end one past the last byte.
        if (ts_node_start_byte(n) == at && ts_node_end_byte(n) == at + std::strlen(c.token)) {
          // The index in a capture is its number within the query's list of names, not its place
          // in this match, which is `i`.
          names.insert(std::string(query->capture_name(m.captures[i].index)));
        }
      }
    });
    // The wanted name only has to be among those found. A token may carry further names from more
    // general patterns, and which of them a highlighter would draw is not decided here.
    if (!names.contains(c.capture)) {
      std::string got;
      for (const std::string& n : names) got += " " + n;
      // There is no space after "got" because each collected name brings its own in front; with no
      // capture at all the line ends right after "got".
      failures += fmt::format("{}: {} in `{}`: want {}, got{}\n", c.grammar, c.token, c.source, c.capture, got);
    }
  }
  for (auto& [name, g] : grammars) close_library(g.first);
  EXPECT_EQ(failures, "");
}

// Every git entry of the seed manifest is pinned to a commit; the queries name
// no node type that their pinned grammar is known to lack.
TEST(SeedQueries, SeedManifestPinsItsGrammars) {
  TempHome home;
  ASSERT_TRUE(seed_manifest().has_value());
  std::set<std::string_view> names{"typescript"};  // an entry no language names
  // Languages can share a grammar, as JavaScript and TypeScript do, and the set keeps such a name
  // once.
  for (const LangSpec& spec : lang_specs()) names.insert(spec.grammar);
  std::set<std::string_view> pinned;
  for (std::string_view name : names) {
    auto e = manifest_entry(name);
    ASSERT_TRUE(e.has_value()) << name;
    const auto* git = std::get_if<GitSource>(&e->source.kind);
    if (git == nullptr) {
      // A source of another kind than git has no commit to pin; qz is the one entry allowed to be
      // so.
      EXPECT_EQ(name, "qz");
      continue;
    }
    // This is an assertion because the two checks below read through the optional.
    ASSERT_TRUE(git->rev.has_value()) << name;
    // A full SHA-1 commit id is 40 hex digits, which git prints in lowercase, so a branch name
    // such as "main" or a shortened id fails one of these two checks.
    EXPECT_EQ(git->rev->size(), 40u) << name;
    EXPECT_EQ(git->rev->find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    pinned.insert(name);
  }
  EXPECT_EQ(pinned.size(), 24u);  // of 25 entries: qz is a local folder
  const struct {
    const char* query;
    const char* missing_node;
  } lacks[] = {{"rust_format_args/highlights.scm", "(format_specifier)"}};
  // These files are searched as text, since no row of the first test compiles them: its folder
  // "rust/" does not match paths under "rust_format_args/".
  for (const auto& [query, node] : lacks) {
    for (const SeedQuery& q : seed_queries()) {
      if (q.path == query) {
        EXPECT_EQ(q.text.find(node), std::string::npos) << query;
      }
    }
  }
}

}  // namespace seed_queries_test
}  // namespace synhl::grammar
