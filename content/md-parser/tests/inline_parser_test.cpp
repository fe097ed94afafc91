/*
 * Checks the inline parser from source text to node tree, mostly by comparing the dump of the
 * result with a literal string. Separate tests cover what the dump can't show: byte spans, the
 * cursor position after a link tail, and the order of results for several texts. The last test
 * feeds extreme nesting and checks that the bound turns the excess into literal text.
 */
#include <gtest/gtest.h>

#include <string>

#include "dump.hpp"
#include "md-parser/inline/parser.hpp"
#include "md-parser/render/html.hpp"

namespace md_parser::inline_ {
namespace inline_parser_test {

using md_parser::testing::dump;

// Joins parser and dump, so that each table row is one string in and one string out.
std::string parsed(const std::string& text) { return dump(parse_inline_text(text)); }

struct Case {
  std::string text;
  // Expected dump, with one space between sibling nodes; empty when the text gives no nodes.
  std::string nodes;
};

TEST(InlineParser, Constructs) {
  // Markup that fails to close stays as text, but its opener starts a new text node: "x *a" gives
  // "x " and "*a" separately. Surplus markers stay inside, so "****a***" is strong emphasis around
  // "*a". A wiki link with a blank target, "[[ |x]]", falls back to text, while a blank label
  // shows the target instead.
  const Case cases[] = {
      {"", ""},
      {"plain words", "T\"plain words\""},
      // Breaks.
      {"a  \nb", "T\"a\" HB T\"b\""},
      {"a\\\n", "T\"a\" HB"},
      {"a \nb", "T\"a\" SB T\"b\""},
      {" \\ \\  \n", "HB"},
      {"a  \r\nb", "T\"a\" SB T\"b\""},
      {"a\\\\\nb", "T\"a\" HB T\"b\""},
      {"\\\n", "HB"},
      {"*a\nb*", "Em[T\"a\" SB T\"b\"]"},
      // Escapes.
      {"\\*", "T\"*\""},
      {"\\a", "T\"\\a\""},
      {"a\\", "T\"a\\\""},
      // Code spans.
      {"``a ` b``", "C\"a ` b\""},
      {"` a `", "C\"a\""},
      {"`  `", "C\"  \""},
      {"``a", "T\"``a\""},
      {"`a\nb`", "C\"a b\""},
      {"`\\`", "C\"\\\""},
      // Emphasis.
      {"*a*", "Em[T\"a\"]"},
      {"**a**", "St[T\"a\"]"},
      {"***a***", "SE[T\"a\"]"},
      {"****a***", "SE[T\"*a\"]"},
      {"**a *b* c**", "St[T\"a \" Em[T\"b\"] T\" c\"]"},
      {"*a **b** c*", "Em[T\"a \" St[T\"b\"] T\" c\"]"},
      {"foo_bar_baz", "T\"foo\" Em[T\"bar\"] T\"baz\""},
      {"__ __", "T\"__ \" T\"__\""},
      {"* *", "Em[T\" \"]"},
      {"x *a", "T\"x \" T\"*a\""},
      {"*a", "T\"*a\""},
      {"*a\\*b*", "Em[T\"a*b\"]"},
      // Strikethrough.
      {"~~a~~", "Del[T\"a\"]"},
      {"~~~~", "Del[]"},
      {"~a~", "T\"~a~\""},
      {"~~a", "T\"~~a\""},
      // Formulas.
      {"$x$", "M\"x\""},
      {"$ x$", "T\"$ x\" T\"$\""},
      {"$x $", "T\"$x \" T\"$\""},
      {"$$x$$", "DM\"x\""},
      {"$$x", "T\"$$x\""},
      {"$a$$", "M\"a$\""},
      {"$", "T\"$\""},
      {"a $b$ c", "T\"a \" M\"b\" T\" c\""},
      // Angle brackets.
      {"<s://t>", "L(s://t)[T\"s://t\"]"},
      {"<x@y>", "L(x@y)[T\"x@y\"]"},
      {"<b>", "H\"<b>\""},
      {"<a b@c>", "H\"<a b@c>\""},
      {"<\n>", "T\"<\" SB T\">\""},
      {"a<b", "T\"a\" T\"<b\""},
      // Wiki links.
      {"[[Page]]", "L(wiki:Page)[T\"Page\"]"},
      {"[[Page|Shown]]", "L(wiki:Page)[T\"Shown\"]"},
      {"[[ Page | ]]", "L(wiki:Page)[T\"Page\"]"},
      {"[[ |x]]", "T\"[\" T\"[ |x]]\""},
      {"[[a]b]]", "T\"[\" T\"[a]b]]\""},
      // Links and images.
      {"[a](b 't')", "L(b|t)[T\"a\"]"},
      {"[a](<b c> 'd')", "L(b c|d)[T\"a\"]"},
      {"[a](b c)", "L(b)[T\"a\"]"},
      {"[a](b \"t\" x)", "L(b|t)[T\"a\"]"},
      {"[a](b (t))", "L(b|t)[T\"a\"]"},
      {"[a]()", "L()[T\"a\"]"},
      {"[a](b", "T\"[a](b\""},
      {"[a [b] c](d)", "L(d)[T\"a \" T\"[b] c\"]"},
      {"[a](b(c)d)", "L(b(c)d)[T\"a\"]"},
      {"[a](\\))", "L(\\))[T\"a\"]"},
      {"[*a*](u)", "L(u)[Em[T\"a\"]]"},
      {"![x](i.png)", "I(i.png)[T\"x\"]"},
      {"![x]", "T\"!\" T\"[x]\""},
      {"!a", "T\"!a\""},
  };
  // EXPECT rather than ASSERT, so one run reports every failing row, each with its source.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.nodes) << c.text;
}

TEST(InlineParser, SpansCoverTheOutermostNodes) {
  using Span = std::pair<std::size_t, std::size_t>;
  // Keeps only the byte range of each outermost node, as a pair of start and end where the end is
  // exclusive.
  auto spans = [](const std::string& text) {
    std::vector<Span> out;
    for (const auto& s : parse_inline_text_spanned(text)) out.push_back(s.span);
    return out;
  };
  EXPECT_EQ(spans("plain"), (std::vector<Span>{{0, 5}}));
  // "é" is two bytes: spans are byte offsets.
  EXPECT_EQ(spans("\u00E9 *b* `c`"), (std::vector<Span>{{0, 3}, {3, 6}, {6, 7}, {7, 10}}));
  // The two spaces before the break belong to the span of the text node, though its text is just
  // "a". The spans thus join without a gap: 0 to 3, 3 to 4, 4 to 5.
  EXPECT_EQ(spans("a  \nb"), (std::vector<Span>{{0, 3}, {3, 4}, {4, 5}}));
  EXPECT_EQ(spans("[l](u) ![i](p) $x$"), (std::vector<Span>{{0, 6}, {6, 7}, {7, 14}, {14, 15}, {15, 18}}));
  // The unclosed star begins the second text node, so the split falls at byte 2.
  EXPECT_EQ(spans("x *a"), (std::vector<Span>{{0, 2}, {2, 4}}));
}

TEST(InlineParser, LinkTailAndTitle) {
  auto cursor = InlineCursor::from_text("x[a](u 'T') y");
  // The tail is read from its opening bracket, which is at offset 1 after the "x".
  cursor.position = 1;
  auto tail = parse_link_tail(cursor);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->url, "u");
  EXPECT_EQ(tail->title, "T");
  // The closing parenthesis is at offset 10, so success leaves the cursor just past it.
  EXPECT_EQ(cursor.position, 11u);
  // A space between "]" and "(" makes this no link tail. Failure has to leave the cursor where it
  // was, so that the caller can read the same characters as something else.
  auto broken = InlineCursor::from_text("[a] (u)");
  EXPECT_FALSE(parse_link_tail(broken));
  EXPECT_EQ(broken.position, 0u);

  // Leading blanks are skipped and whatever follows the closing quote is ignored.
  EXPECT_EQ(parse_link_title("  \"a b\" rest"), "a b");
  EXPECT_EQ(parse_link_title("(p)"), "p");
  EXPECT_EQ(parse_link_title("'open"), std::nullopt);
  EXPECT_EQ(parse_link_title("plain"), std::nullopt);
  EXPECT_EQ(parse_link_title("   "), std::nullopt);
}

TEST(InlineParser, ManyTextsInOrder) {
  auto lists = parse_inline_texts({"*a*", "", "b"});
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(dump(lists[0]), "Em[T\"a\"]");
  // An empty text keeps its slot with an empty list, so results match the inputs by index.
  EXPECT_TRUE(lists[1].empty());
  EXPECT_EQ(dump(lists[2]), "T\"b\"");
}

TEST(InlineParser, DeepNestingStaysBoundedAndLiteral) {
  // 100,000 emphasis markers on both sides of one word.
  const std::string stars(100000, '*');
  auto nodes = parse_inline_text(stars + "a" + stars);
  // The plain text must equal the whole input of 200,001 characters, so no star may be lost or
  // taken as markup.
  EXPECT_EQ(render::plain_text(nodes), stars + "a" + stars);

  // Links nested far past the bound: the innermost markup stays literal text.
  std::string nested;
  const int depth = 2000;
  for (int i = 0; i < depth; ++i) nested += "[";
  nested += "a";
  for (int i = 0; i < depth; ++i) nested += "](u)";
  auto links = parse_inline_text(nested);
  ASSERT_EQ(links.size(), 1u);
  int levels = 0;
  // Points into the tree held by links and walks down through the first child of each link.
  const MdInline* node = &links.front();
  while (const auto* link = node->get<MdInline::Link>()) {
    ++levels;
    // Must stop the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(link->children.empty());
    node = &link->children.front();
  }
  // The walk ends at the first node that isn't a link, so the count is the number of links the
  // parser really nested.
  EXPECT_EQ(levels, kMaxNesting);
  ASSERT_TRUE(node->get<MdInline::Text>());
  // The brackets beyond the bound remain in the text, hence the run of "[" at its start.
  EXPECT_TRUE(node->get<MdInline::Text>()->text.starts_with("[[[")) << node->get<MdInline::Text>()->text.substr(0, 20);
}

}  // namespace inline_parser_test
}  // namespace md_parser::inline_
