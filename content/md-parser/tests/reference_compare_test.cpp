// Documents whose constructs follow common GFM are rendered here and by the
// reference renderer cmark-gfm; after normalising layout-only differences
// (newlines between tags, "<br />" and "<hr />", the apostrophe entity) the
// HTML must be identical. Constructs where this library differs on purpose
// (soft breaks as <br>, strikethrough, task lists, triple emphasis, link
// titles, entities, unsafe link schemes, formulas, wiki links, "<...>" as raw
// HTML, intraword "_") are left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md-parser/inline/parser.hpp"
#include "md-parser/render/html.hpp"
#include "process.hpp"

namespace md_parser::render {
namespace reference_compare_test {

// Only the inline text goes through this library's parser. The block around it is built by hand,
// so a mismatch points to inline parsing or to rendering, not to block parsing.
MdBlock P(const std::string& s) { return MdBlock::Paragraph{inline_::parse_inline_text(s)}; }
MdBlock H(std::uint8_t level, const std::string& s) { return MdBlock::Heading{inline_::parse_inline_text(s), level}; }
MdBlock Quote(std::vector<MdBlock> blocks) { return MdBlock::BlockQuote{std::move(blocks)}; }
// The unset second value makes this an ordinary item; true or false there would turn it into a
// task item.
MdListItem Item(std::vector<MdBlock> blocks) { return MdListItem{std::move(blocks), std::nullopt}; }
MdBlock UL(std::vector<MdListItem> items) { return MdBlock::BulletList{std::move(items)}; }
MdBlock OL(std::vector<MdListItem> items) { return MdBlock::OrderedList{std::move(items)}; }
MdBlock Code(const std::string& code, const std::string& info) { return MdBlock::CodeBlock{code, info}; }
MdBlock Table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
  MdBlock::Table t;
  for (const auto& h : header) t.header.push_back(inline_::parse_inline_text(h));
  // One entry per header column, 0 in each, to go with a Markdown delimiter row that has no colons
  // and so asks for no alignment.
  t.alignments.assign(header.size(), 0);
  for (const auto& r : rows) {
    MdBlock::Row row;
    for (const auto& c : r) row.push_back(inline_::parse_inline_text(c));
    t.rows.push_back(std::move(row));
  }
  return t;
}

// Both members must describe the same document: markdown is given to cmark-gfm and blocks to
// to_html, and nothing derives one from the other. A change to one needs the matching change in
// the other.
struct Document {
  std::string markdown;
  std::vector<MdBlock> blocks;
};

std::vector<Document> documents() {
  std::vector<Document> docs;
  docs.push_back({"# Title *one*\n\n## Second `code`\n\nA paragraph with **strong**, *em*, _under_ and `a < b`.\n",
                  {H(1, "Title *one*"), H(2, "Second `code`"),
                   P("A paragraph with **strong**, *em*, _under_ and `a < b`.")}});
  docs.push_back({"Links: [home](/index.html), [anchor](#top), [mail](mailto:a@b.example) and "
                  "[site](https://example.org/a?b=1&c=2).\n",
                  {P("Links: [home](/index.html), [anchor](#top), [mail](mailto:a@b.example) and "
                     "[site](https://example.org/a?b=1&c=2).")}});
  docs.push_back({"An image ![alt text](pics/a.png) and an autolink <https://example.org/x>.\n",
                  {P("An image ![alt text](pics/a.png) and an autolink <https://example.org/x>.")}});
  // The full stop after q=1 and the bracket after /p belong to the sentence and must stay outside
  // the links.
  docs.push_back({"Bare address https://example.org/path?q=1. And (http://h.example/p) too.\n",
                  {P("Bare address https://example.org/path?q=1. And (http://h.example/p) too.")}});
  docs.push_back({"Escapes \\*not em\\* and \\[not link\\], quotes \"q\" & it's 1 < 2.\n",
                  {P("Escapes \\*not em\\* and \\[not link\\], quotes \"q\" & it's 1 < 2.")}});
  // Covers both spellings of a hard break, two trailing spaces and a backslash before the newline.
  // The newline that ends the paragraph is not part of the block's text.
  docs.push_back({"Line one  \nline two\\\nline three\n", {P("Line one  \nline two\\\nline three")}});
  docs.push_back({"> quoted *text*\n>\n> > nested\n",
                  {Quote({P("quoted *text*"), Quote({P("nested")})})}});
  docs.push_back({"- one\n- two **b**\n  - inner\n- three\n\n1. first\n2. second\n",
                  {UL({Item({P("one")}), Item({P("two **b**"), UL({Item({P("inner")})})}), Item({P("three")})}),
                   OL({Item({P("first")}), Item({P("second")})})}});
  // The empty line inside the second fence survives normalising, because no tag touches it, so
  // both renderers must keep it.
  docs.push_back({"```cpp\nint main() { return a < b && c; }\n```\n\n---\n\n```text\nx\n\ny\n```\n",
                  {Code("int main() { return a < b && c; }\n", "cpp"), MdBlock::Rule{}, Code("x\n\ny\n", "text")}});
  docs.push_back({"| Name | Value |\n|------|-------|\n| *a* | `1` |\n| b | [c](/c) |\n",
                  {Table({"Name", "Value"}, {{"*a*", "`1`"}, {"b", "[c](/c)"}})}});
  docs.push_back({"<div class=\"note\">raw</div>\n\nInline <b>bold</b> and <span>x</span>.\n",
                  {MdBlock::HtmlBlock{"<div class=\"note\">raw</div>\n"}, P("Inline <b>bold</b> and <span>x</span>.")}});
  docs.push_back({"Code ``with ` tick`` and ` padded ` spans, then "
                  "**strong with *em* inside**.\n",
                  {P("Code ``with ` tick`` and ` padded ` spans, then "
                     "**strong with *em* inside**.")}});
  return docs;
}

std::string normalise(std::string html) {
  // The last two swaps drop a newline next to a tag, such as the one between an opening ul and its
  // first li. They also reach the newline before a closing code tag, while newlines between words
  // stay and are still compared.
  const std::pair<std::string, std::string> swaps[] = {
      {"<br />", "<br>"}, {"<hr />", "<hr>"}, {"&#039;", "'"}, {">\n", ">"}, {"\n<", "<"}};
  for (const auto& [from, to] : swaps) {
    // The search resumes behind the inserted text, so one pass takes a single newline from a run:
    // ">\n\n" becomes ">\n".
    for (std::size_t at = 0; (at = html.find(from, at)) != std::string::npos; at += to.size()) {
      html.replace(at, from.size(), to);
    }
  }
  while (!html.empty() && html.back() == '\n') html.pop_back();
  return html;
}

TEST(ReferenceRenderer, CommonConstructsMatchCmarkGfm) {
  const std::string scratch = ::testing::TempDir() + "/md-reference";
  int index = 0;
  for (const auto& doc : documents()) {
    // The --unsafe option makes cmark-gfm pass raw HTML through, which the document with the div
    // needs. Tables and bare addresses are extensions that must be switched on by name. The
    // counter gives each document its own input and output file.
    const auto run = md_parser::testing::run_program({"cmark-gfm", "--unsafe", "-e", "table", "-e", "autolink"},
                                                     doc.markdown, scratch + std::to_string(index++));
    // A program that cannot be started leaves the status at -1, so the test stops at the first
    // document instead of comparing against empty output.
    ASSERT_EQ(run.exit_status, 0) << "cmark-gfm is needed (tools/bootstrap installs it): " << run.output;
    EXPECT_EQ(normalise(to_html(doc.blocks)), normalise(run.output)) << doc.markdown;
  }
}

}  // namespace reference_compare_test
}  // namespace md_parser::render
