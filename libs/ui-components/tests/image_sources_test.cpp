/*
 * Checks image_sources, which turns a parsed document into a flat list of picture addresses. One
 * test builds a block tree by hand, filling its inline content through parse_inline_text, and
 * compares the whole list, so order and repeats count as well as membership. The other nests one
 * image in another's alternative text and then tries documents that yield an empty list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md-parser/inline/parser.hpp"
#include "ui-components/markdown/image_sources.hpp"

namespace image_sources_test {

namespace {

using md_parser::MdBlock;
using md_parser::MdListItem;
using md_parser::inline_::parse_inline_text;
using V = std::vector<std::string>;

MdBlock para(std::string_view text) { return MdBlock::Paragraph{parse_inline_text(text)}; }

TEST(ImageSources, DocumentOrderThroughEveryBlockKind) {
  std::vector<MdBlock> doc;
  doc.push_back(MdBlock::Heading{parse_inline_text("Title ![logo](logo.png)"), 1});
  doc.push_back(para("*see [![shot](shot.png)](https://example.org) here*"));  // image in a link in emphasis
  // Markdown inside a code block is literal text, so code.png must be missing from the result;
  // html.png in the HTML block further down is left out too.
  doc.push_back(MdBlock::CodeBlock{"![not](code.png)", std::string("md")});
  std::vector<MdBlock> quoted;
  quoted.push_back(para("quoted ![q](q.png)"));
  doc.push_back(MdBlock::BlockQuote{std::move(quoted)});
  MdListItem item1{{}, std::nullopt};
  item1.blocks.push_back(para("first ![a](a.png)"));
  MdListItem item2{{}, true};
  item2.blocks.push_back(para("~~second ![b](b.png)~~ and **![c](c.png)**"));
  doc.push_back(MdBlock::BulletList{{item1, item2}});
  MdListItem item3{{}, std::nullopt};
  item3.blocks.push_back(para("![logo](logo.png) again"));
  doc.push_back(MdBlock::OrderedList{{item3}});
  MdBlock::Table table;
  table.header = {parse_inline_text("![h1](h1.png)"), parse_inline_text("plain")};
  table.alignments = {0, 0};
  // Header cells come before the rows, and a row is read from left to right: h1.png, r1.png,
  // r2.png.
  table.rows = {{parse_inline_text("![r1](r1.png)"), parse_inline_text("x ![r2](r2.png)")}};
  doc.push_back(std::move(table));
  doc.push_back(MdBlock::HtmlBlock{"<img src=\"html.png\">"});
  doc.push_back(MdBlock::MathBlock{"x^2"});
  // logo.png is expected twice, from the heading and from the ordered list, so the walk must not
  // remove duplicates.
  EXPECT_EQ(ui::markdown::image_sources(doc), (V{"logo.png", "shot.png", "q.png", "a.png", "b.png", "c.png",
                                                 "logo.png", "h1.png", "r1.png", "r2.png"}));
}

TEST(ImageSources, AlternativeTextIsNotWalkedAndEmptyDocuments) {
  using md_parser::MdInline;
  std::vector<MdInline> alt;
  alt.push_back(MdInline::Image{{MdInline::Text{"inner"}}, "inner.png", std::nullopt});
  std::vector<MdInline> content;
  content.push_back(MdInline::Image{std::move(alt), "outer.png", std::nullopt});
  std::vector<MdBlock> doc;
  doc.push_back(MdBlock::Paragraph{std::move(content)});
  EXPECT_EQ(ui::markdown::image_sources(doc), (V{"outer.png"}));
  EXPECT_TRUE(ui::markdown::image_sources({}).empty());
  std::vector<MdBlock> plain;
  plain.push_back(para("no pictures"));
  plain.push_back(MdBlock::Rule{});
  EXPECT_TRUE(ui::markdown::image_sources(plain).empty());
}

}  // namespace

}  // namespace image_sources_test
