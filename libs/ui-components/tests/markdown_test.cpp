/*
 * Checks the two layers that turn parsed Markdown into something drawable. The inline tests follow
 * nodes through inline_runs into flat styled runs, and from there through run_span into themed
 * spans. The block tests cover picking images out of a paragraph and the text arithmetic behind
 * tables: wrapping, column widths and padding. Most inputs go through parse_inline_text first,
 * while shapes that need exact control are built as nodes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md-parser/inline/parser.hpp"
#include "ui-components/markdown/blocks.hpp"
#include "ui-components/markdown/inline.hpp"

namespace markdown_test {

namespace {

namespace in = ui::markdown::inline_;
namespace bl = ui::markdown::blocks;
using md_parser::MdInline;
using md_parser::inline_::parse_inline_text;
using S = std::vector<std::string>;

// The arguments are positional and must keep the field order of InlineStyle, because the braces
// below fill it as given.
in::InlineStyle style(bool bold, bool italic, bool code = false, bool strike = false, bool link = false,
                      bool math = false, bool image = false) {
  return {bold, italic, code, strike, link, math, image};
}

TEST(MarkdownInline, RunsTable) {
  const in::InlineOptions opts;
  // Whole run vectors are compared, so the split points matter too: a line break becomes a run of
  // its own holding one space. Alternative text is flattened to "alt t", where the inner bold is
  // lost but the emphasis around the image stays.
  struct Case {
    const char* text;
    std::vector<in::InlineRun> want;
  } cases[] = {
      {"**_both_**", {{"both", std::nullopt, style(true, true)}}},
      {"a `b` ~~c~~", {{"a ", std::nullopt, {}}, {"b", std::nullopt, style(false, false, true)},
                       {" ", std::nullopt, {}}, {"c", std::nullopt, style(false, false, false, true)}}},
      {"[x *y*](https://a.example)", {{"x ", "https://a.example", style(false, false, false, false, true)},
                                     {"y", "https://a.example", style(false, true, false, false, true)}}},
      {"*![alt **t**](p.png)*", {{"alt t", std::nullopt, style(false, true, false, false, false, false, true)}}},
      {"x\ny", {{"x", std::nullopt, {}}, {" ", std::nullopt, {}}, {"y", std::nullopt, {}}}},
      {"$x^2$", {{"x^2", std::nullopt, style(false, false, false, false, false, true)}}},
  };
  for (const auto& c : cases) EXPECT_EQ(in::inline_runs(parse_inline_text(c.text), {}, opts), c.want) << c.text;
}

TEST(MarkdownInline, NestedLinksImagesHtmlAndMath) {
  // A link inside a link: the outer target wins.
  std::vector<MdInline> inner{MdInline::Text{"in"}};
  // Built as nodes because CommonMark does not allow a link inside a link, so parsed text would
  // not give this shape.
  std::vector<MdInline> outer_children{MdInline::Link{inner, "inner.example", std::nullopt}};
  std::vector<MdInline> nodes{MdInline::Link{outer_children, "outer.example", std::nullopt}};
  auto runs = in::inline_runs(nodes, {}, {});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].link, "outer.example");
  // An empty alternative text still asks the label function.
  in::InlineOptions opts;
  std::vector<std::string> asked;
  // The function receives the alternative text, and what it returns becomes the text of the run.
  // It writes to asked by reference, so asked has to live as long as opts is used.
  opts.image_label = [&](std::string alt) {
    asked.push_back(alt);
    return std::string("[image]");
  };
  runs = in::inline_runs(parse_inline_text("![](x.png)"), {}, opts);
  EXPECT_EQ(asked, S{""});
  EXPECT_EQ(runs.at(0).text, "[image]");
  // Raw HTML.
  EXPECT_EQ(in::strip_tags("keep <b>bold</b> here"), "keep bold here");
  // An opening bracket that is never closed drops the rest of the text, and the ends are trimmed.
  // The next line shows that a lone closing bracket goes too while both spaces around it stay.
  EXPECT_EQ(in::strip_tags("  before < after"), "before");
  EXPECT_EQ(in::strip_tags("a > b"), "a  b");
  EXPECT_EQ(in::strip_tags("<br>"), "");
  opts.strip_html = true;
  // HTML that strips down to nothing gives no run at all, not a run with empty text.
  EXPECT_TRUE(in::inline_runs({MdInline::Html{"<br>"}}, {}, opts).empty());
  opts.strip_html = false;
  EXPECT_EQ(in::inline_runs({MdInline::Html{"<br>"}}, {}, opts).at(0).text, "<br>");
  // Math becomes markup when asked; a formula that does not parse stays as written.
  opts.render_math = true;
  runs = in::inline_runs({MdInline::InlineMath{"x^2"}}, {}, opts);
  EXPECT_NE(runs.at(0).text.find("<msup>"), std::string::npos) << runs[0].text;
  runs = in::inline_runs({MdInline::InlineMath{"(x"}}, {}, opts);
  EXPECT_EQ(runs.at(0).text, "(x");
  // Plain text keeps a link's label and drops its target; the code loses its backticks.
  EXPECT_EQ(in::plain_text(parse_inline_text("a *b* [c](d) `e`"), {}), "a b c e");
}

TEST(MarkdownInline, RunSpans) {
  const auto theme = ui::runtime::Theme::dark();
  ui::FrameArena a;
  const ui::element::Color grey{0.5f, 0.5f, 0.5f, 1};
  // Code wins over the colour passed in: grey is given, yet the span comes out amber on the
  // surface colour. Bold is independent of that and survives.
  auto code = in::run_span(a, {"x", std::nullopt, style(true, false, true)}, theme, grey);
  EXPECT_EQ(code.background, theme.surface);
  EXPECT_EQ(code.color, theme.amber);
  EXPECT_TRUE(code.bold);
  auto link = in::run_span(a, {"l", "u", style(false, false, false, false, true)}, theme, grey);
  EXPECT_EQ(link.color, theme.accent);
  EXPECT_TRUE(link.underline);
  auto plain = in::run_span(a, {"p", std::nullopt, style(false, true, false, true)}, theme, grey);
  EXPECT_EQ(plain.color, grey);
  EXPECT_TRUE(plain.strikethrough);
  // With neither a special style nor a passed colour the span's colour stays unset.
  EXPECT_FALSE(in::run_span(a, {"p", std::nullopt, {}}, theme, std::nullopt).color);
}

TEST(MarkdownBlocks, ParagraphImagesAndStripping) {
  auto nodes = parse_inline_text("![a](a.png) [![b](b.png) text](site) *![c](c.png)* [![d](d.png)](only)");
  // Found are images at the top level and images inside a link, which carry the link's target.
  // c.png sits in emphasis and is skipped, which leaves a, b and d. images_in is narrower still
  // and finds just a.png.
  auto refs = bl::paragraph_images(nodes);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].image->url, "a.png");
  EXPECT_FALSE(refs[0].link);
  EXPECT_EQ(refs[1].image->url, "b.png");
  EXPECT_EQ(refs[1].link, "site");
  EXPECT_EQ(refs[2].link, "only");
  EXPECT_EQ(bl::images_in(nodes).size(), 1u);
  const auto stripped = bl::strip_images(nodes);
  // The two leading spaces come from different places: one stood between the first image and the
  // link, the other begins the link's remaining text.
  EXPECT_EQ(in::plain_text(stripped, {}), "  text c ");  // the image in emphasis stays; the link of only an image goes
}

TEST(MarkdownBlocks, WrapAndTableLayout) {
  EXPECT_EQ(bl::wrap_text("abcdefg", 3), (S{"abc", "def", "g"}));
  EXPECT_EQ(bl::wrap_text("ab cd", 5), (S{"ab cd"}));
  EXPECT_EQ(bl::wrap_text("ab cd", 4), (S{"ab", "cd"}));
  EXPECT_EQ(bl::wrap_text("", 4), (S{""}));
  EXPECT_EQ(bl::wrap_text("   ", 4), (S{""}));
  // A width of 0 behaves like 1, so wrapping still makes progress. Empty and blank text above give
  // one empty line, not zero lines.
  EXPECT_EQ(bl::wrap_text("ab", 0), (S{"a", "b"}));
  // A word longer than the width is cut into pieces, abcdef into abc and def. The y starts a new
  // line because "def y" needs 5 places.
  EXPECT_EQ(bl::wrap_text("x  abcdef y", 3), (S{"x", "abc", "def", "y"}));
  // Width counts characters, not bytes: héllo takes 6 bytes in UTF-8 but fits in 5.
  EXPECT_EQ(bl::wrap_text("héllo wörld", 5), (S{"héllo", "wörld"}));

  EXPECT_EQ(bl::column_widths({"aaaaaaaaaa", "bbbbbbbbbb"}, {}, 2, 12), (std::vector<std::uint64_t>{6, 6}));
  // Three columns of at least 3 would need 9, more than the 8 on offer, and the natural widths
  // come back unshrunk. Above, 10 + 10 is cut to 6 + 6 to fit 12.
  EXPECT_EQ(bl::column_widths({"aaaaa", "bbbbb", "ccccc"}, {}, 3, 8), (std::vector<std::uint64_t>{5, 5, 5}));
  EXPECT_EQ(bl::column_widths({"a", "b"}, {{"longer cell", "x", "ignored beyond"}}, 2, 40),
            (std::vector<std::uint64_t>{11, 1}));
  // The narrow column keeps its 1 and the long one takes what is left: 10 - 1 = 9.
  EXPECT_EQ(bl::column_widths({"a", "b"}, {{"a very long cell text", "y"}}, 1, 10), (std::vector<std::uint64_t>{9, 1}));

  // The row has fewer cells than there are widths; the missing cell becomes a single empty line.
  const auto row = bl::wrap_row({"one two three"}, {7, 3});
  EXPECT_EQ(row, (std::vector<S>{{"one two", "three"}, {""}}));
  // Centring splits the 5 spare places into 2 before and 3 after, so the odd one goes to the
  // right. Text wider than the column is returned uncut, as the last case shows.
  EXPECT_EQ(bl::pad_cell("ab", 7, 2), "  ab   ");
  EXPECT_EQ(bl::pad_cell("ab", 7, 3), "     ab");
  EXPECT_EQ(bl::pad_cell("ab", 7, 0), "ab     ");
  EXPECT_EQ(bl::pad_cell("abcdef", 3, 3), "abcdef");
}

}  // namespace

}  // namespace markdown_test
