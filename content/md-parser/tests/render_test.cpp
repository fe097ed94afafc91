/*
 * Checks the HTML written for inline and block nodes, mostly by comparing whole strings. Small
 * helpers build the trees: text, link and image make nodes directly, while para runs the inline
 * parser on its argument. The inline tests cover escaping, links, images, the raw HTML filter and
 * plain text, and the block tests meet those rules again inside paragraphs, lists, tables and
 * fences. Math and diagram fences take their own paths, where a failed parse yields an error
 * element in place of the result.
 */
#include <gtest/gtest.h>

#include <string>

#include "encoding/text.hpp"
#include "md-parser/inline/parser.hpp"
#include "md-parser/render/html.hpp"

namespace md_parser::render {
namespace render_test {

using Inlines = std::vector<MdInline>;

// Has to match the renderer's icon markup character by character, since the task list cases splice
// it into their expected HTML.
const std::string kOpenBox =
    R"(<svg class="icon-checkbox" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><rect x="3" y="3" width="18" height="18" rx="3"></rect></svg>)";
const std::string kTickedBox =
    R"(<svg class="icon-checkbox" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><rect x="3" y="3" width="18" height="18" rx="3"></rect><path d="M8 12l3 3 5-6"></path></svg>)";

// Builds the node without parsing, so markup characters reach the renderer as literal text.
Inlines text(const std::string& s) { return {MdInline::Text{s}}; }
MdInline link(const std::string& url, Inlines children) { return MdInline::Link{std::move(children), url, std::nullopt}; }
MdInline image(const std::string& url, Inlines alt) { return MdInline::Image{std::move(alt), url, std::nullopt}; }
MdBlock para(const std::string& s) { return MdBlock::Paragraph{inline_::parse_inline_text(s)}; }
// The checked value has three states: unset for an ordinary item, false for an open box and true
// for a ticked one.
MdListItem item(std::vector<MdBlock> blocks, std::optional<bool> checked = std::nullopt) {
  return MdListItem{std::move(blocks), checked};
}

struct InlineCase {
  MdInline node;
  // Prefix for relative image addresses; when it is left empty, they are written without one.
  ImageBase base;
  std::string html;
};

TEST(InlineHtml, NodeRules) {
  const InlineCase cases[] = {
      {MdInline::Text{"a<b & 'c'"}, {}, "a&lt;b &amp; &#039;c&#039;"},
      {MdInline::Text{"\"q\" >"}, {}, "&quot;q&quot; &gt;"},
      {MdInline::Text{"x\ny"}, {}, "x<br>y"},
      {MdInline::Text{"a\xFF\xC3\xA9\xEF\xBF\xBD"}, {}, "a\uFFFD\u00E9\uFFFD"},
      {MdInline::Text{"h http https:/ h"}, {}, "h http https:/ h"},
      {MdInline::Text{"see https://h/p."}, {}, "see <a href=\"https://h/p\">https://h/p</a>."},
      {MdInline::Text{"(http://h/p)"}, {}, "(<a href=\"http://h/p\">http://h/p</a>)"},
      {MdInline::Text{"https://h/a?b=1&c"}, {}, "<a href=\"https://h/a?b=1&amp;c\">https://h/a?b=1&amp;c</a>"},
      {MdInline::Text{"xhttp://h"}, {}, "x<a href=\"http://h\">http://h</a>"},
      {MdInline::Text{"go http://h/x?!, now"}, {}, "go <a href=\"http://h/x\">http://h/x</a>?!, now"},
      {MdInline::Text{"[http://h/x]"}, {}, "[<a href=\"http://h/x\">http://h/x</a>]"},
      {MdInline::Text{"http://a\"b"}, {}, "<a href=\"http://a\">http://a</a>&quot;b"},
      {MdInline::Text{"HTTP://h ftp://h"}, {}, "HTTP://h ftp://h"},
      {MdInline::SoftBreak{}, {}, "<br>"},
      {MdInline::HardBreak{}, {}, "<br>"},
      {MdInline::Code{"a<b"}, {}, "<code>a&lt;b</code>"},
      {MdInline::Emphasis{text("a")}, {}, "<em>a</em>"},
      {MdInline::Strong{text("a")}, {}, "<strong>a</strong>"},
      {MdInline::StrongEmphasis{text("a")}, {}, "<strong><em>a</em></strong>"},
      {MdInline::Strikethrough{text("a")}, {}, "<strike>a</strike>"},
      {link("https://a.example", text("t")), {}, "<a href=\"https://a.example\">t</a>"},
      {link("mailto:a@b", text("m")), {}, "<a href=\"mailto:a@b\">m</a>"},
      {link("#top", text("t")), {}, "<a href=\"#top\">t</a>"},
      {link("  /p", text("t")), {}, "<a href=\"  /p\">t</a>"},
      {link("/a?x=\"1\"", text("t")), {}, "<a href=\"/a?x=&quot;1&quot;\">t</a>"},
      {link("javascript:x", text("t")), {}, "<a href=\"#\">t</a>"},
      {link("wiki:Page", text("Page")), {}, "<a href=\"#\">Page</a>"},
      {link("HTTP://h", text("t")), {}, "<a href=\"#\">t</a>"},
      {link("x@y", text("x@y")), {}, "<a href=\"#\">x@y</a>"},
      {link("", text("t")), {}, "<a href=\"#\">t</a>"},
      // A bare address inside a link's own text stays text: no anchor in an anchor.
      {link("https://a.example", text("https://a.example")), {},
       "<a href=\"https://a.example\">https://a.example</a>"},
      {link("/p", {MdInline::Emphasis{text("see http://x")}}), {}, "<a href=\"/p\"><em>see http://x</em></a>"},
      {image("p.png", text("x")), std::string("/media/"), "<img src=\"/media/p.png\" alt=\"x\" />"},
      {image("p.png", text("x")), std::string("/media"), "<img src=\"/mediap.png\" alt=\"x\" />"},
      {image("p.png", text("x")), {}, "<img src=\"p.png\" alt=\"x\" />"},
      {image("data:x", text("x")), std::string("/m/"), "<img src=\"data:x\" alt=\"x\" />"},
      {image("/a.png", text("x")), std::string("/m/"), "<img src=\"/a.png\" alt=\"x\" />"},
      {image("https://h/a.png", text("x")), std::string("/m/"), "<img src=\"https://h/a.png\" alt=\"x\" />"},
      {image("javascript:x", text("x")), {}, "<img src=\"javascript:x\" alt=\"x\" />"},
      {image("a\".png", {MdInline::Emphasis{text("a")}, MdInline::SoftBreak{}, MdInline::Code{"<b>"}}), {},
       "<img src=\"a&quot;.png\" alt=\"a\n&lt;b&gt;\" />"},
      {MdInline::Html{"<b>"}, {}, "<b>"},
      {MdInline::Html{"<SCRIPT>x"}, {}, "&lt;SCRIPT&gt;x"},
      {MdInline::Html{"</style>"}, {}, "&lt;/style&gt;"},
      {MdInline::InlineMath{"x^2"}, {},
       "<span class=\"math-equation\" data-expression=\"x^2\" data-editable=\"true\" contenteditable=\"false\">"
       "<math><msup><mi>x</mi><mn>2</mn></msup></math>"
       "<span class=\"math-edit-icon\" style=\"display: none;\">\u270F\uFE0F</span></span>"},
      {MdInline::DisplayMath{"x"}, {},
       "<span class=\"math-equation\" data-expression=\"x\" data-editable=\"true\" contenteditable=\"false\""
       " style=\"display: block;\"><math display=\"block\"><mi>x</mi></math>"
       "<span class=\"math-edit-icon\" style=\"display: none;\">\u270F\uFE0F</span></span>"},
      {MdInline::InlineMath{" f(x<1 "}, {},
       "<span class=\"math-error\" data-expression=\"f(x&lt;1\">Error: Expected &#039;)&#039;</span>"},
      {MdInline::InlineMath{"x y"}, {},
       "<span class=\"math-error\" data-expression=\"x y\">Error: Unexpected trailing token at position 2: y</span>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_inline(c.node, c.base), c.html) << c.html;
  }
}

TEST(InlineHtml, ParsedAutolinkIsOneAnchor) {
  // The parser uses the address itself as the link's text, so this goes through parser and
  // renderer together, where the rows above build the link by hand.
  EXPECT_EQ(inlines_to_html(inline_::parse_inline_text("<https://a.example>"), {}),
            "<a href=\"https://a.example\">https://a.example</a>");
  // No nodes give an empty string, without any wrapper element.
  EXPECT_EQ(inlines_to_html({}, {}), "");
}

// The filter decides for the whole fragment: one filtered tag escapes everything, so the b element
// in the first row is escaped because a script tag follows it. Names match in any letter case, in
// opening and closing tags, and must match completely, so "scripts" and "html5" pass unchanged. A
// blank after the opening bracket means there is no tag name, and the text passes as it is.
TEST(InlineHtml, RawHtmlFilter) {
  const std::pair<const char*, const char*> cases[] = {
      {"<b>x</b><script>y</script>", "&lt;b&gt;x&lt;/b&gt;&lt;script&gt;y&lt;/script&gt;"},
      {"<div>x</div>", "<div>x</div>"},
      {"<scripts>", "<scripts>"},
      {"<h1>", "<h1>"},
      {"  <Style>", "  &lt;Style&gt;"},
      {"text <meta x>", "text &lt;meta x&gt;"},
      {"<p><link rel=x></p>", "&lt;p&gt;&lt;link rel=x&gt;&lt;/p&gt;"},
      {"</BODY>", "&lt;/BODY&gt;"},
      {"<html5>", "<html5>"},
      {"no tags", "no tags"},
      {"< script>", "< script>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_raw_html(in), out) << in;
}

// Both kinds of break become a newline, containers contribute only their children, an image gives
// its alternative text, and raw HTML and formulas give their source.
TEST(InlineHtml, PlainText) {
  const Inlines nodes{MdInline::Text{"a"},
                      MdInline::SoftBreak{},
                      MdInline::Strong{{MdInline::Code{"b"}, MdInline::HardBreak{}}},
                      link("u", text("c")),
                      image("i", text("d")),
                      MdInline::Html{"<e>"},
                      MdInline::InlineMath{"f"},
                      MdInline::DisplayMath{"g"}};
  // In order: a, a newline, b and a newline from inside the strong node, c from the link, d from
  // the image, then the raw HTML, f and g. The addresses u and i do not appear.
  EXPECT_EQ(plain_text(nodes), "a\nb\ncd<e>fg");
}

struct BlockCase {
  // Rendered in a single to_html call, so a case can also show how neighbouring blocks join; two
  // paragraphs meet with no newline between them.
  std::vector<MdBlock> blocks;
  std::string html;
};

TEST(BlockHtml, BlockRules) {
  // Display form of the formula x, shared by the math fence and math block cases, which must
  // render alike.
  const std::string span_x =
      "<span class=\"math-equation\" data-expression=\"x\" data-editable=\"true\" contenteditable=\"false\""
      " style=\"display: block;\"><math display=\"block\"><mi>x</mi></math>"
      "<span class=\"math-edit-icon\" style=\"display: none;\">\u270F\uFE0F</span></span>";
  const std::string span_y =
      "<span class=\"math-equation\" data-expression=\"y\" data-editable=\"true\" contenteditable=\"false\""
      " style=\"display: block;\"><math display=\"block\"><mi>y</mi></math>"
      "<span class=\"math-edit-icon\" style=\"display: none;\">\u270F\uFE0F</span></span>";
  std::vector<BlockCase> cases;
  cases.push_back({{}, ""});
  cases.push_back({{para("a"), para("b")}, "<p>a</p><p>b</p>"});
  cases.push_back({{MdBlock::Heading{inline_::parse_inline_text("T"), 2}}, "<h2>T</h2>"});
  // Without an info text the class is still written, ending in an empty language name.
  cases.push_back({{MdBlock::CodeBlock{"a<b", std::nullopt}}, "<pre><code class=\"language-\">a&lt;b</code></pre>"});
  cases.push_back({{MdBlock::CodeBlock{"x", std::string("text")}}, "<pre><code class=\"language-text\">x</code></pre>"});
  cases.push_back({{MdBlock::CodeBlock{"x", std::string("a\"b")}}, "<pre><code class=\"language-a&quot;b\">x</code></pre>"});
  // Letter case counts in the info text: "Math" is an ordinary code block, "math" in the next case
  // is not.
  cases.push_back({{MdBlock::CodeBlock{"x", std::string("Math")}}, "<pre><code class=\"language-Math\">x</code></pre>"});
  // A math fence is split at empty lines, and each part becomes a display formula of its own, with
  // nothing written between them.
  cases.push_back({{MdBlock::CodeBlock{"x\n\ny", std::string("math")}}, span_x + span_y});
  // Parts that are empty or hold only blanks are dropped, which leaves x alone. In the next case
  // no part remains, so the output is empty, without even a wrapper.
  cases.push_back({{MdBlock::CodeBlock{"\n\nx\n\n  \n\n", std::string("math")}}, span_x});
  cases.push_back({{MdBlock::CodeBlock{"\n\n \n\n", std::string("math")}}, ""});
  // Only two newlines in direct succession split the fence. The blanks between them here keep it
  // one formula, which fails at y: x is at position 0, the newlines at 1 and 4, the blanks at 2
  // and 3, and y at 5.
  cases.push_back({{MdBlock::CodeBlock{"x\n  \ny", std::string("math")}},
                   "<span class=\"math-error\" data-expression=\"x\n  \ny\">Error: Unexpected trailing token at "
                   "position 5: y</span>"});
  // A carriage return between the newlines prevents the split too, and y then stands at position
  // 4.
  cases.push_back({{MdBlock::CodeBlock{"x\n\r\ny", std::string("math")}},
                   "<span class=\"math-error\" data-expression=\"x\n\r\ny\">Error: Unexpected trailing token at "
                   "position 4: y</span>"});
  // One task item is enough to give the whole list its class, yet the ordinary item beside it gets
  // neither class nor box.
  cases.push_back({{MdBlock::BulletList{{item({para("a")}), item({para("b")}, true)}}},
                   "<ul class=\"task-list\"><li>a</li><li class=\"task-list-item\">" + kTickedBox + " b</li></ul>"});
  // A value of false is not the same as an unset one: the item has an open box and the list still
  // counts as a task list.
  cases.push_back({{MdBlock::BulletList{{item({para("a")}, false)}}},
                   "<ul class=\"task-list\"><li class=\"task-list-item\">" + kOpenBox + " a</li></ul>"});
  cases.push_back({{MdBlock::OrderedList{{item({para("a")}), item({para("b")})}}}, "<ol><li>a</li><li>b</li></ol>"});
  // An item's opening paragraph is written without its p element, while a later paragraph keeps
  // it.
  cases.push_back({{MdBlock::BulletList{{item({para("a"), para("b")})}}}, "<ul><li>a<p>b</p></li></ul>"});
  // The unwrapping depends on position: a paragraph behind a code block is not the item's first
  // block and keeps its element.
  cases.push_back({{MdBlock::BulletList{{item({MdBlock::CodeBlock{"c", std::nullopt}, para("b")})}}},
                   "<ul><li><pre><code class=\"language-\">c</code></pre><p>b</p></li></ul>"});
  cases.push_back({{MdBlock::BulletList{{item({para("a"), MdBlock::BulletList{{item({para("b")})}}})}}},
                   "<ul><li>a<ul><li>b</li></ul></li></ul>"});
  cases.push_back({{MdBlock::BulletList{{item({})}}}, "<ul><li></li></ul>"});
  // A table without rows still gets its empty tbody.
  cases.push_back({{MdBlock::Table{{inline_::parse_inline_text("h")}, {0}, {}}},
                   "<table><thead><tr><th>h</th></tr></thead><tbody></tbody></table>"});
  // Rows are written with the cells they have, neither padded nor cut: under two headers, one row
  // gives one cell and the other gives three. The alignments 1 and 2 leave no trace in the HTML.
  cases.push_back({{MdBlock::Table{{inline_::parse_inline_text("h"), inline_::parse_inline_text("*i*")},
                                   {1, 2},
                                   {{inline_::parse_inline_text("a")},
                                    {inline_::parse_inline_text("b"), inline_::parse_inline_text("c"),
                                     inline_::parse_inline_text("d")}}}},
                   "<table><thead><tr><th>h</th><th><em>i</em></th></tr></thead><tbody><tr><td>a</td></tr>"
                   "<tr><td>b</td><td>c</td><td>d</td></tr></tbody></table>"});
  cases.push_back({{MdBlock::Rule{}}, "<hr>"});
  cases.push_back({{MdBlock::BlockQuote{{}}}, "<blockquote></blockquote>"});
  cases.push_back({{MdBlock::BlockQuote{{para("q")}}}, "<blockquote><p>q</p></blockquote>"});
  // Block HTML follows the same rule as inline HTML: a script tag causes the whole fragment to be
  // escaped.
  cases.push_back({{MdBlock::HtmlBlock{"<script>x</script>"}}, "&lt;script&gt;x&lt;/script&gt;"});
  cases.push_back({{MdBlock::HtmlBlock{"<div>x</div>"}}, "<div>x</div>"});
  cases.push_back({{MdBlock::MathBlock{"x"}}, span_x});
  // The error element takes the place of the formula's span, and the quotes in its message come
  // out escaped.
  cases.push_back({{MdBlock::MathBlock{"(x"}}, "<span class=\"math-error\" data-expression=\"(x\">Error: Expected &#039;)&#039;</span>"});
  for (const auto& c : cases) EXPECT_EQ(to_html(c.blocks), c.html) << c.html;
}

// The base has to be handed down through quotes, lists, items and table headers. If one level
// failed to pass it on, the images below it would show the bare file name.
TEST(BlockHtml, ImageBaseReachesNestedContent) {
  const std::vector<MdBlock> blocks{
      MdBlock::BlockQuote{{MdBlock::BulletList{{item({para("![a](p.png)")})}}}},
      MdBlock::Table{{inline_::parse_inline_text("![b](q.png)")}, {0}, {}},
  };
  EXPECT_EQ(to_html_with_image_base(blocks, std::string("/m/")),
            "<blockquote><ul><li><img src=\"/m/p.png\" alt=\"a\" /></li></ul></blockquote>"
            "<table><thead><tr><th><img src=\"/m/q.png\" alt=\"b\" /></th></tr></thead><tbody></tbody></table>");
  // The same tree rendered without a base must not show the prefix, so nothing may carry over from
  // the call before.
  EXPECT_EQ(to_html(blocks).find("/m/"), std::string::npos);
}

}  // namespace render_test
}  // namespace md_parser::render

namespace md_parser::render {
namespace render_test {

TEST(BlockHtml, DiagramFences) {
  // Wraps the code in a fence whose info text is diag, the value that selects the diagram path.
  const auto fence = [](const std::string& code) {
    return to_html({MdBlock::CodeBlock{code, std::string("diag")}});
  };
  // A graph becomes its SVG, written unchanged.
  const std::string svg = fence("a -> b");
  EXPECT_TRUE(svg.starts_with("<?xml")) << svg.substr(0, 80);
  EXPECT_EQ(svg, diagram_svg("a -> b").value());
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  // Kinds without an SVG form, and graphs without nodes, render empty.
  for (const std::string empty : {"seq\nA -> B: x", "tree\na", "", "  \n"}) {
    EXPECT_EQ(fence(empty), "<pre class=\"diag-error\">Diagram rendered empty</pre>") << empty;
  }
  // A parse error is shown escaped.
  EXPECT_EQ(fence("9lives"), "<pre class=\"diag-error\">expected node name, found 9lives at byte 0</pre>");
  const auto bad = diagram_svg("<b>");
  // Stops the test if the parse succeeds, because the lines below read the error.
  ASSERT_FALSE(bad);
  // The message has to quote the input; otherwise the comparison below would have no angle
  // brackets to escape and would prove little.
  EXPECT_NE(bad.error().text().find("<b>"), std::string::npos) << bad.error().text();
  EXPECT_EQ(fence("<b>"), "<pre class=\"diag-error\">" + encoding::escape_html(bad.error().text()) + "</pre>");
  // The info text is compared whole and case-sensitively.
  EXPECT_EQ(to_html({MdBlock::CodeBlock{"a -> b", std::string("Diag")}}),
            "<pre><code class=\"language-Diag\">a -&gt; b</code></pre>");
}

}  // namespace render_test
}  // namespace md_parser::render

namespace md_parser::render {
namespace render_test {

// A formula that fails affects only its own place: the text around it and the other formula in the
// paragraph are rendered as usual. The position in the message counts from the start of the
// formula, not of the paragraph, so in "pi r^2" the r is at 3.
TEST(BlockHtml, FormulasInsideParagraphs) {
  const std::vector<MdBlock> blocks{MdBlock::Paragraph{inline_::parse_inline_text("Area $pi*r^2$, not $pi r^2$.")}};
  EXPECT_EQ(to_html(blocks),
            "<p>Area <span class=\"math-equation\" data-expression=\"pi*r^2\" data-editable=\"true\" "
            "contenteditable=\"false\"><math><msup><mrow><mi>\u03C0</mi><mo>*</mo><mi>r</mi></mrow><mn>2</mn></msup>"
            "</math><span class=\"math-edit-icon\" style=\"display: none;\">\u270F\uFE0F</span></span>, not "
            "<span class=\"math-error\" data-expression=\"pi r^2\">Error: Unexpected trailing token at position 3: "
            "r</span>.</p>");
}

}  // namespace render_test
}  // namespace md_parser::render
