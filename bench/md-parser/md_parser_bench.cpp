// Markdown to HTML on a document of about 100 KB: this library (inline parse
// of every block's text plus HTML output; the blocks are divided up front,
// as its callers do) beside cmark-gfm (block and inline parse plus HTML,
// with the table, strikethrough and autolink extensions).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "md-parser/inline/parser.hpp"
#include "md-parser/render/html.hpp"

#ifdef ZUVFE_HAVE_CMARK_GFM
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#endif

namespace {

// One section of the document: the block texts and the same as markdown.
struct Section {
  // Block texts are kept without their block markers; to_markdown adds those, and to_blocks
  // expresses them as block types instead.
  std::string heading;
  std::vector<std::string> paragraphs;
  std::vector<std::string> items;
  std::string code;
  // Row 0 is the header. Each row needs three cells, because to_markdown indexes cells 0 to 2.
  std::vector<std::vector<std::string>> table;
};

// The number is worked into the texts, so sections differ from one another while keeping the same
// shape.
Section section(int n) {
  const std::string k = std::to_string(n);
  Section s;
  s.heading = "Section " + k + " with *emphasis* and `code`";
  s.paragraphs = {
      "The quick brown fox jumps over the **lazy dog** number " + k +
          ". Some *emphasis*, a [link](https://example.org/page/" + k + ") and an image ![alt " + k +
          "](img/" + k + ".png). Bare address https://example.org/x?y=" + k + " in running text.",
      "Second paragraph with ~~struck~~ words, an escaped \\*star\\*, inline `a < b && c` code, "
      "a hard break  \nand a soft\nbreak, some \"quotes\" & ampersands, and <b>raw</b> HTML.",
      "A longer run of ordinary words to weigh the plain text path: lorem ipsum dolor sit amet, consectetur "
      "adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua. Ut enim ad minim "
      "veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.",
  };
  s.items = {"first item with **strong**", "second item with [a link](/local/" + k + ")", "third item"};
  // The final newline matters: to_markdown writes the closing fence straight after this text.
  s.code = "for (int i = 0; i < " + k + "; ++i) {\n  total += values[i] * 2;\n}\n";
  s.table = {{"Name", "Value", "Note"}, {"alpha", "`" + k + "`", "*first*"}, {"beta", "2", "[b](/b)"}};
  return s;
}

// Writes the blocks in the same order as to_blocks. The two must change together, or the parsers
// compared here would no longer work on the same content.
std::string to_markdown(const std::vector<Section>& doc) {
  std::string md;
  for (const auto& s : doc) {
    md += "## " + s.heading + "\n\n";
    for (const auto& p : s.paragraphs) md += p + "\n\n";
    for (const auto& i : s.items) md += "- " + i + "\n";
    // The leading newline leaves a blank line after the last list item, which separates the list
    // from the code block.
    md += "\n```cpp\n" + s.code + "```\n\n";
    md += "| " + s.table[0][0] + " | " + s.table[0][1] + " | " + s.table[0][2] + " |\n|---|---|---|\n";
    for (std::size_t r = 1; r < s.table.size(); ++r) {
      md += "| " + s.table[r][0] + " | " + s.table[r][1] + " | " + s.table[r][2] + " |\n";
    }
    md += "\n";
  }
  return md;
}

// Adds whole sections until the markdown reaches the wanted size, so the result may run over by
// part of a section. The full text is rebuilt for each size check, a cost that grows with the
// square of the length but falls outside the timed loops.
std::vector<Section> make_document(std::size_t bytes) {
  std::vector<Section> doc;
  while (to_markdown(doc).size() < bytes) doc.push_back(section(static_cast<int>(doc.size())));
  return doc;
}

using md_parser::MdBlock;
using md_parser::MdListItem;
using md_parser::inline_::parse_inline_text;

// Does by hand the block division that cmark-gfm has to work out from the markdown. Headings,
// paragraphs, list items and table cells each go through the inline parser, while code is copied
// as it stands.
std::vector<MdBlock> to_blocks(const std::vector<Section>& doc) {
  std::vector<MdBlock> blocks;
  for (const auto& s : doc) {
    // Level 2 matches the "## " that to_markdown writes.
    blocks.emplace_back(MdBlock::Heading{parse_inline_text(s.heading), 2});
    for (const auto& p : s.paragraphs) blocks.emplace_back(MdBlock::Paragraph{parse_inline_text(p)});
    std::vector<MdListItem> items;
    for (const auto& i : s.items) items.push_back({{MdBlock::Paragraph{parse_inline_text(i)}}, std::nullopt});
    blocks.emplace_back(MdBlock::BulletList{std::move(items)});
    blocks.emplace_back(MdBlock::CodeBlock{s.code, std::string("cpp")});
    MdBlock::Table t;
    for (const auto& h : s.table[0]) t.header.push_back(parse_inline_text(h));
    // One entry for each of the three columns.
    t.alignments.assign(3, 0);
    // Starts at 1 because row 0 has already become the header.
    for (std::size_t r = 1; r < s.table.size(); ++r) {
      MdBlock::Row row;
      for (const auto& c : s.table[r]) row.push_back(parse_inline_text(c));
      t.rows.push_back(std::move(row));
    }
    blocks.emplace_back(std::move(t));
  }
  return blocks;
}

// Built on the first call and then shared, so the benchmarks all measure the same document.
const std::vector<Section>& document() {
  static const std::vector<Section> doc = make_document(100 * 1024);
  return doc;
}

// The blocks are rebuilt in each iteration, which puts inline parsing inside the timing.
// Throughput is counted in bytes of the equivalent markdown, including markers this path never
// reads, so the rate has the same base as the cmark-gfm one.
void BM_md_parser_parse_and_render(benchmark::State& state) {
  const auto& doc = document();
  const std::size_t bytes = to_markdown(doc).size();
  for (auto _ : state) {
    const std::string html = md_parser::render::to_html(to_blocks(doc));
    benchmark::DoNotOptimize(html.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["markdown_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_md_parser_parse_and_render)->Unit(benchmark::kMicrosecond);

void BM_md_parser_render_only(benchmark::State& state) {
  const auto& doc = document();
  const std::size_t bytes = to_markdown(doc).size();
  // Parsed before the loop, so only HTML output is timed. The rate still counts markdown bytes,
  // not bytes of HTML.
  const auto blocks = to_blocks(doc);
  for (auto _ : state) {
    const std::string html = md_parser::render::to_html(blocks);
    benchmark::DoNotOptimize(html.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_md_parser_render_only)->Unit(benchmark::kMicrosecond);

#ifdef ZUVFE_HAVE_CMARK_GFM
void BM_cmark_gfm(benchmark::State& state) {
  const std::string md = to_markdown(document());
  // Has to come before the lookups by name below, which find only registered extensions.
  cmark_gfm_core_extensions_ensure_registered();
  for (auto _ : state) {
    // A new parser for each iteration, so its setup and the attaching of extensions are part of
    // the measured time.
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "strikethrough", "autolink"}) {
      cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    }
    cmark_parser_feed(parser, md.data(), md.size());
    cmark_node* root = cmark_parser_finish(parser);
    // The extension list belongs to the parser, so the parser can be freed only after rendering.
    char* html = cmark_render_html(root, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
    benchmark::DoNotOptimize(html);
    // The caller owns the rendered string, and the node tree is released separately from the
    // parser.
    free(html);
    cmark_node_free(root);
    cmark_parser_free(parser);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * md.size()));
}
BENCHMARK(BM_cmark_gfm)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

BENCHMARK_MAIN();
