/*
 * Feeds small diagram sources to parse_diagram and compares one string per source. A parsed
 * diagram becomes text through show() and a failed parse through its error text, so one table can
 * mix good and bad input. The tests go by diagram kind, with statements and errors kept apart, and
 * the last ones call the helpers for labels, comments, keywords and dotted paths directly. No
 * state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libdiag/parse.hpp"
#include "show.hpp"

namespace parse_test {

namespace {

using libdiag::parse_diagram;
using libdiag::testing::show;

// Errors carry byte offsets, so after a change to source the offset in want may have to be counted
// again.
struct Case {
  std::string source;
  std::string want;  // show() of the diagram, or the error text
};

// Uses EXPECT, so a mismatch is reported together with its source and the remaining rows still
// run.
void check(const std::vector<Case>& cases) {
  for (const auto& k : cases) {
    const auto d = parse_diagram(k.source);
    const std::string got = d ? show(*d) : d.error().text();
    EXPECT_EQ(got, k.want) << "source:\n" << k.source;
  }
}

// A source without a header keyword is a graph running down, even when it is empty or holds just
// comments. Keywords are case-sensitive, so Graph is a node name. A dir line is a setting only
// ahead of the first statement: after node a, the line dir: up declares a node named dir with the
// label up.
TEST(ParseHeader, KindsAndDefaults) {
  check({
      {"", "graph down: "},
      {"\n  \n# only a comment\n// another\n", "graph down: "},
      {"graph", "graph down: "},
      {"  seq  ", "seq -: "},
      {"tree", "tree:"},
      {"erd # tables", "erd:"},
      {"a -> b", "graph down: a -> b -"},
      {"Graph\n", "graph down: node Graph [box] -"},
      {"dir: right\na", "graph right: node a [box] -"},
      {"graph\n\ndir:left\n", "graph left: "},
      {"graph\ndir: up", "graph up: "},
      {"graph\na\ndir: up", "graph down: node a [box] -; node dir [box] \"up\""},
  });
}

// Quoted labels have \n decoded, plain ones keep the backslash, and a lone quote mark is itself
// the label. show() adds its own quotes without escaping, hence three quote marks in the expected
// text of that row. A label after a chain goes to the last edge: a -> b -> c : x leaves a -> b
// without one and gives x to b -> c.
TEST(ParseGraph, Statements) {
  // In the row that fails at byte 11, the indented } directly below node a is read as a line of
  // its label, so the group is still open when the input ends. After an edge, as in the h group,
  // an indented } does close.
  check({
      {"a [diamond]: Choice", "graph down: node a [diamond] \"Choice\""},
      {"a [ dia ]", "graph down: node a [diamond] -"},
      {"a[circle]\nb [dot]\nc [cyl]\nd [cloud]\ne [person]\nf [box]",
       "graph down: node a [circle] -; node b [dot] -; node c [cyl] -; node d [cloud] -; node e [person] -; "
       "node f [box] -"},
      {"a:", "graph down: node a [box] \"\""},
      {"a: \"two\\nlines\"", "graph down: node a [box] \"two\nlines\""},
      {"a: two\\nlines", "graph down: node a [box] \"two\\nlines\""},
      {"a: \"#1\" # comment", "graph down: node a [box] \"#1\""},
      {"a: \"\"", "graph down: node a [box] \"\""},
      {"a: \"", "graph down: node a [box] \"\"\""},
      {"a\na", "graph down: node a [box] -; node a [box] -"},
      {"a -> b -> c : x", "graph down: a -> b -; b -> c \"x\""},
      {"a -> b <- c : calls", "graph down: a -> b -; b <- c \"calls\""},
      {"a <-> b", "graph down: a <-> b -"},
      {"a -- b", "graph down: a -- b -"},
      {"a->b", "graph down: a -> b -"},
      {"web.api -> db", "graph down: web.api -> db -"},
      {"web . api -> db", "graph down: web.api -> db -"},
      {"a -> b: \"x: y\"", "graph down: a -> b \"x: y\""},
      {"backend: Back end {\napi\ndb [cyl]\n}",
       "graph down: group backend \"Back end\" {node api [box] -; node db [cyl] -}"},
      {"g {\n  h {\n  n -> x\n  }\n  n -> other.m\n}",
       "graph down: group g - {group h - {n -> x -}; n -> other.m -}"},
      // Indented lines after a node declaration are label lines, also inside groups.
      {"g {\n  a\n  b\n}", "graph down: group g - {node a [box] \"a\nb\"}"},
      {"g {\n  a\n  }", "expected }, found end of input at byte 11"},
      {"g{\n}", "graph down: group g - {}"},
  });
}

// The joined lines are trimmed and lose their comments. If the node has no label, or an empty one,
// its name becomes the first line: db: "" followed by x yields db, a newline and x. Once the run
// has ended, the next indented line is an ordinary statement, which is how y becomes a node.
TEST(ParseGraph, ContinuationLinesExtendTheLabel) {
  check({
      {"db [cyl]\n  primary\n  eu-west", "graph down: node db [cyl] \"db\nprimary\neu-west\""},
      {"db: Store\n\tprimary # note\nnext", "graph down: node db [box] \"Store\nprimary\"; node next [box] -"},
      {"db: \"\"\n  x", "graph down: node db [box] \"db\nx\""},
      // A blank or comment-only indented line ends the run.
      {"db\n  x\n  # c\n  y", "graph down: node db [box] \"db\nx\"; node y [box] -"},
      {"db\n\n  y", "graph down: node db [box] -; node y [box] -"},
      // Only after node declarations.
      {"a -> b\n  c", "graph down: a -> b -; node c [box] -"},
  });
}

// Offsets count bytes from zero over the whole source. Some errors point at the start of the line,
// indentation included: the bad dir value is reported at byte 6, where its line begins, not at
// byte 8. Others point at the token that did not fit, such as c at byte 11 in the indented edge,
// which is 4 spaces plus 7.
TEST(ParseGraph, Errors) {
  // In a --> b the operator is taken as --, so the target is expected at byte 4, where the >
  // stands. The longer arrow belongs to sequence diagrams.
  check({
      {"dir: sideways", "expected graph direction, found dir: sideways at byte 0"},
      {"graph\n  dir: Down", "expected graph direction, found dir: Down at byte 6"},
      {"}", "expected graph statement, found } at byte 0"},
      {"g {\n  a", "expected }, found end of input at byte 7"},
      {"9lives", "expected node name, found 9lives at byte 0"},
      {"a [hexagon]", "expected graph shape, found hexagon at byte 3"},
      {"  a [ hexagon ]", "expected graph shape, found hexagon at byte 5"},
      {"a [box", "expected ], found  at byte 6"},
      {"a b", "expected end of node declaration, found b at byte 2"},
      {"a [box] b", "expected end of node declaration, found b at byte 8"},
      {"a: \"x -> y\"", "expected edge statement, found  at byte 1"},
      {"a --> b", "expected edge target, found > b at byte 4"},
      {"-> b", "expected edge source, found -> b at byte 0"},
      {"a -> 9", "expected edge target, found 9 at byte 5"},
      {"a -> b c", "expected edge statement, found c at byte 7"},
      {"    a -> b c", "expected edge statement, found c at byte 11"},
      {"{", "expected group name, found { at byte 0"},
      {"9g {", "expected group name, found 9g { at byte 0"},
      {"g h {\n}", "expected end of group header, found h at byte 2"},
      {"x\n\xff -> b", "expected utf-8 text, found invalid bytes at byte 2"},
  });
}

// Nesting is limited to 256 open groups. Far more are opened here, so the parse has to stop at the
// limit instead of following the input to its end.
TEST(ParseGraph, DeepNestingFailsCleanly) {
  std::string src;
  const int depth = 100000;
  for (int i = 0; i < depth; ++i) src += "g {\n";
  const auto d = parse_diagram(src);
  ASSERT_FALSE(d);
  // An opening line takes 4 bytes with its newline, so the 257th group, the first one refused,
  // starts at byte 256 * 4 = 1024. The doubled brace is how fmt writes a literal one.
  EXPECT_EQ(d.error().text(), fmt::format("expected shallower nesting, found g {{ at byte {}", 256 * 4));

  // Exactly 256 levels with a node at the bottom must still parse, which pins the limit from the
  // other side.
  std::string ok;
  for (int i = 0; i < 256; ++i) ok += "g {\n";
  ok += "n\n";
  for (int i = 0; i < 256; ++i) ok += "}\n";
  EXPECT_TRUE(parse_diagram(ok));
}

// Without an actors line the list shows as -, with an empty one as [], and a second line replaces
// the first. Empty names between commas are dropped.
TEST(ParseSeq, Statements) {
  // A block label is the raw text between keyword and brace, so else: x { carries the label ": x".
  // An else may follow a loop as well as an alt, and blank lines may stand before it. In note over
  // A the actor is the whole text "over A".
  check({
      {"seq\nactors: Alice, Bob,, Carol", "seq [Alice|Bob|Carol]: "},
      {"seq\nactors: A\nactors: B, C", "seq [B|C]: "},
      {"seq\nactors:", "seq []: "},
      {"seq\nA -> B: hello\nA --> B: ok\nA->B:", "seq -: A -> B \"hello\"; A --> B \"ok\"; A -> B \"\""},
      {"seq\nA-->B: x", "seq -: A --> B \"x\""},
      {"seq\nnote A: hi\nnote A, B: hi", "seq -: note [A] \"hi\"; note [A|B] \"hi\""},
      {"seq\nnote over A: x", "seq -: note [over A] \"x\""},
      {"seq\nloop every minute {\nA -> B: ping\n}", "seq -: loop \"every minute\" {A -> B \"ping\"}"},
      {"seq\nalt ok {\nA -> B: a\n}\n\nelse failed {\nB -> A: b\n}",
       "seq -: alt \"ok\" {A -> B \"a\"} else \"failed\" {B -> A \"b\"}"},
      {"seq\nloop {\n}\nelse: x {\n}", "seq -: loop \"\" {} else \": x\" {}"},
      {"seq\ngroup a: b {\n}", "seq -: group \"a: b\" {}"},
      {"seq\nloopy -> B: x", "seq -: loopy -> B \"x\""},
      {"seq\nalt x {\n}\nelse {\ngroup g {\nA -> A: self\n}\n}",
       "seq -: alt \"x\" {} else \"\" {group \"g\" {A -> A \"self\"}}"},
      {"seq\nloop {\n}\nA -> B: after", "seq -: loop \"\" {}; A -> B \"after\""},
  });
}

// The header line takes 4 bytes, so the first statement starts at byte 4.
TEST(ParseSeq, Errors) {
  // An else is accepted once per block and on its own line: both } else { and a second else are
  // tried as messages and fail for want of a label. An actors line inside a block is read as a
  // message too: the word ends at byte 4 + 7 + 6 = 17, where an arrow is expected.
  check({
      {"seq\n}", "expected sequence statement, found } at byte 4"},
      {"seq\nloop {\nA -> B: x", "expected }, found end of input at byte 20"},
      {"seq\nA -> B", "expected message label, found A -> B at byte 4"},
      {"seq\n9 -> B: x", "expected actor name, found 9 -> B: x at byte 4"},
      {"seq\nA => B: x", "expected -> or -->, found => B at byte 6"},
      {"seq\nA <- B: x", "expected -> or -->, found <- B at byte 6"},
      {"seq\n  A -> : x", "expected actor name, found  at byte 10"},
      {"seq\nA -> B C: x", "expected end of message, found C at byte 11"},
      {"seq\nnote A", "expected note text, found note A at byte 4"},
      {"seq\nnote A, B, C: hi", "expected one or two actors, found A, B, C at byte 4"},
      {"seq\nnote: hi", "expected one or two actors, found  at byte 4"},
      {"seq\nloop", "expected {, found loop at byte 4"},
      {"seq\nalt x {\n}\nelse", "expected {, found else at byte 14"},
      {"seq\nalt x {\n}\n  else y", "expected {, found else y at byte 14"},
      {"seq\nalt x {\n} else {\n}", "expected message label, found } else { at byte 12"},
      {"seq\nalt x {\n}\nelse {\n}\nelse {\n}", "expected message label, found else { at byte 23"},
      {"seq\nloop {\nactors: A\n}", "expected -> or -->, found  at byte 17"},
  });
}

TEST(ParseSeq, DeepNestingFailsCleanly) {
  std::string src = "seq\n";
  for (int i = 0; i < 100000; ++i) src += "loop {\n";
  const auto d = parse_diagram(src);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().text(), fmt::format("expected shallower nesting, found loop {{ at byte {}", 4 + 256 * 7));
}

// Depth comes from leading spaces. Tabs do not add depth, so the tab-indented b and c are roots. A
// first line indented deeper than the second is accepted, and both become roots.
TEST(ParseTree, Outline) {
  // Text that does not serve as a key is shown as a label beside a derived one: api gateway gets
  // the key api-gateway, and ? ? falls back to node. The x: row has an empty label, which differs
  // from having none.
  check({
      {"tree\nroot\n  a\n    b\n  c", "tree: root(a(b) c)"},
      {"tree\na\n   b\n      c\n   d", "tree: a(b(c) d)"},
      {"tree\n    a\n  b", "tree: a b"},
      {"tree\na\n    b\n  c\n d", "expected consistent indentation, found d at byte 17"},
      {"tree\na\n\tb\n\tc", "tree: a b c"},
      {"tree\nServer: Main box\napi gateway\nweb", "tree: Server=\"Main box\" api-gateway=\"api gateway\" web"},
      {"tree\nBuild & Test\n? ?\nx:\n a\tb", "tree: Build-Test=\"Build & Test\" node=\"? ?\" x=\"\"(a\tb)"},
      {"tree\n-- a_b --", "tree: a_b=\"-- a_b --\""},
      {"tree\na # c\n  b // d", "tree: a(b)"},
      {"tree", "tree:"},
  });
}

// Going from 3 spaces back to 2 is refused, while 4 back to 2 passes in the outline table. The
// offset is the start of the line: 5 + 2 + 5 = 12 in the first row, although c itself is at byte
// 14.
TEST(ParseTree, Errors) {
  check({
      {"tree\na\n   b\n  c", "expected consistent indentation, found c at byte 12"},
      {"tree\na\n  b\n     c", "expected consistent indentation, found c at byte 11"},
  });
}

// Repeats are kept, both a doubled constraint and a second table of the same name. The operator ->
// gives the same relation as -<. Tables are printed ahead of relations, so these strings do not
// show how the two were interleaved in the source.
TEST(ParseErd, TablesAndRelations) {
  check({
      {"erd\ntable users {\n  id: int PK NN\n  name:text\n}",
       "erd: table users{id:int PK NN, name:text}"},
      {"erd\ntable t {\n  id: int PK PK\n}\ntable t {\n}", "erd: table t{id:int PK PK} table t{}"},
      {"erd\nusers.id -< orders.user_id\nusers.id -> orders.user_id\na.b >-< c.d\na.b -- c.d\na . b -- c.d",
       "erd: users.id -< orders.user_id users.id -< orders.user_id a.b >-< c.d a.b -- c.d a.b -- c.d"},
      {"erd\na.b -- c.d\ntable x {\n}\na.b -- c.d", "erd: table x{} a.b -- c.d a.b -- c.d"},
      {"erd\ntable x {\n  t: varchar(20) UK FK\n}", "erd: table x{t:varchar(20) UK FK}"},
  });
}

// A reference needs exactly two parts. If a path was read but has another number of parts, the
// error names it and points at the start of the relation, so d in a.b -- d is reported at byte 4.
// If no path can be read, the error quotes the text from where reading stopped, as with 9 at byte
// 11.
TEST(ParseErd, Errors) {
  check({
      {"erd\ntable{", "expected table declaration, found table{ at byte 4"},
      {"erd\ntable: x", "expected table declaration, found table: x at byte 4"},
      {"erd\ntable 9 {", "expected table name, found table 9 { at byte 4"},
      {"erd\ntable t", "expected {, found  at byte 11"},
      {"erd\ntable t { x", "expected {, found { x at byte 12"},
      {"erd\ntable t {\n  id: int", "expected }, found end of input at byte 23"},
      {"erd\ntable t {\n  9: int\n}", "expected field name, found 9: int at byte 14"},
      {"erd\ntable t {\n  id int\n}", "expected :, found int at byte 19"},
      {"erd\ntable t {\n  id:\n}", "expected field type, found  at byte 19"},
      {"erd\ntable t {\n  id: int PRIMARY\n}", "expected constraint, found PRIMARY at byte 31"},
      {"erd\nusers -< orders.user_id", "expected table.field, found users at byte 4"},
      {"erd\na.b.c -- d.e", "expected table.field, found a.b.c at byte 4"},
      {"erd\na.b -- d", "expected table.field, found d at byte 4"},
      {"erd\n9.b -- d.e", "expected table.field, found 9.b -- d.e at byte 4"},
      {"erd\na.b => d.e", "expected relationship operator, found => d.e at byte 8"},
      {"erd\na.b -- 9", "expected table.field, found 9 at byte 11"},
      {"erd\na.b -- c.d e", "expected end of relation, found e at byte 15"},
  });
}

// Surrounding spaces go first, then a pair of quotes. Inside quotes \n becomes a newline, while \t
// stays as two characters.
TEST(ParseLabels, QuotedAndPlain) {
  struct L {
    std::string in, out;
  };
  const std::vector<L> cases = {
      {"  plain  ", "plain"}, {"\"q\"", "q"}, {"\"a\\nb\"", "a\nb"}, {"a\\nb", "a\\nb"},
      {"\"a\\tb\"", "a\\tb"}, {"\"", "\""}, {"", ""}, {"\"\"", ""}, {" \"x\" ", "x"},
  };
  for (const auto& k : cases) EXPECT_EQ(libdiag::parse_label(k.in), k.out) << k.in;
}

// The space before a comment stays in the result. Markers inside quotes do not start a comment,
// and a single slash does not either. The quoted colon at index 4 is skipped in favour of the one
// at 8, and an unclosed quote hides the colon after it.
TEST(ParseLabels, CommentsAndColons) {
  EXPECT_EQ(libdiag::strip_comment("a # b"), "a ");
  EXPECT_EQ(libdiag::strip_comment("a // b"), "a ");
  EXPECT_EQ(libdiag::strip_comment("a / b"), "a / b");
  EXPECT_EQ(libdiag::strip_comment("a: \"#x // y\" # z"), "a: \"#x // y\" ");
  EXPECT_EQ(libdiag::find_label_colon("a \"b:c\" : d"), 8u);
  EXPECT_EQ(libdiag::find_label_colon("a \"b:c"), std::nullopt);
}

// The character after the keyword decides: a space, tab, quote, colon or brace ends the word,
// while a letter, hyphen or dot continues it.
TEST(ParseLabels, KeywordAtStart) {
  using libdiag::is_keyword_at_start;
  for (std::string_view yes : {"loop", "loop x", "loop\tx", "loop\"x\"", "loop:", "loop{"}) {
    EXPECT_TRUE(is_keyword_at_start(yes, "loop")) << yes;
  }
  for (std::string_view no : {"loopy", "Loop", "loo", "loop-x", "loop."}) {
    EXPECT_FALSE(is_keyword_at_start(no, "loop")) << no;
  }
}

// Spaces around a dot are dropped if a name follows. Otherwise the cursor stays right after the
// last complete name, so "a. 9" gives a and leaves ". 9" unread.
TEST(ParsePath, DottedPaths) {
  struct P {
    std::string_view text;
    // nullopt means that the text does not start with a name; the cursor then has not moved.
    std::optional<std::string> path;
    std::string_view rest;
  };
  const std::vector<P> cases = {
      {"a . b rest", "a.b", " rest"}, {"a. 9", "a", ". 9"}, {"a.b.c", "a.b.c", ""},
      {"x-y._z", "x-y._z", ""},      {"9a", std::nullopt, "9a"}, {"a .", "a", " ."},
  };
  for (const auto& k : cases) {
    parser::Cursor c{k.text, 0, 0};
    EXPECT_EQ(libdiag::parse_path(c), k.path) << k.text;
    EXPECT_EQ(c.rest(), k.rest) << k.text;
  }
}

}  // namespace

}  // namespace parse_test
