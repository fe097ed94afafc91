/*
 * Checks the code highlighter, then a whole document built on it. The first tests call the
 * highlighter directly for fence names, background loading, cache keys and line wrapping. The last
 * one lays out a heading, inline runs, a table and highlighted code through Driver, inspects the
 * text nodes of the scene and writes a picture. Tests that need colours create a Grammars object
 * first. The cache is shared between calls, so the test that counts entries clears it before
 * counting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "md-parser/inline/parser.hpp"
#include "support.hpp"
#include "synhl/grammar/registry.hpp"
#include "synhl/lang.hpp"
#include "ui-components/markdown/blocks.hpp"
#include "ui-components/markdown/highlight.hpp"
#include "ui-components/markdown/inline.hpp"

namespace highlight_test {

namespace {

using namespace uic_test;
namespace hl = ui::markdown::highlight;
using hl::CodeLine;
using hl::CodeSpan;

// Installs prebuilt Rust and JSON grammars into a temporary home but makes only Rust ready at
// once, which leaves JSON for the background loading test. The home lives as long as this object,
// so keep it for the whole test.
struct Grammars {
  synhl::testing::TempHome home;
  Grammars() {
    synhl::testing::install_prebuilt(home, {"rust", "json"});
    EXPECT_TRUE(synhl::grammar::ensure_for_test(synhl::Lang::Rust));
  }
};

TEST(CodeHighlight, FenceNamesResolveByNameOrExtension) {
  // The plain name lookup doesn't know rs and answers 255, the value for no language;
  // resolve_fence also tries the extension.
  EXPECT_EQ(synhl::lang_from_name_byte("rs"), 255);
  EXPECT_EQ(hl::resolve_fence("rs"), static_cast<std::uint8_t>(synhl::Lang::Rust));
  EXPECT_EQ(hl::resolve_fence("rust"), static_cast<std::uint8_t>(synhl::Lang::Rust));
  EXPECT_EQ(hl::resolve_fence("nosuchlanguage"), 255);
  EXPECT_EQ(hl::resolve_fence(""), 255);
  EXPECT_FALSE(hl::highlight_code("x", "nosuchlanguage", 1));
  EXPECT_FALSE(hl::highlight_code("x", "", 1));
}

TEST(CodeHighlight, LoadsInTheBackgroundThenCachesPerCodeFenceAndTheme) {
  Grammars g;
  hl::clear_cache();
  // JSON is not loaded yet: nothing now, colours once the loader is done.
  const std::string json = "{\"a\": [1, true, null]}\n";
  // The call returns nothing while the grammar is loading, so the loop repeats it until a result
  // arrives or the deadline passes.
  auto first = hl::highlight_code(json, "json", 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!first && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first = hl::highlight_code(json, "json", 1);
  }
  ASSERT_TRUE(first);
  // The final newline starts no further line, so this text has one line; likewise the three
  // newlines of the Rust code below give three.
  ASSERT_EQ((*first)->size(), 1u);
  std::set<std::string> coloured;
  for (const auto& s : (**first)[0])
    if (s.colour) coloured.insert(s.text);
  EXPECT_TRUE(coloured.count("\"a\"") || coloured.count("true")) << coloured.size();

  hl::clear_cache();
  const std::string code = "fn main() {\n    let x = 1;\n}\n";
  auto a = hl::highlight_code(code, "rust", 1);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)->size(), 3u);
  EXPECT_EQ(hl::cache_size(), 1u);
  auto again = hl::highlight_code(code, "rust", 1);
  EXPECT_EQ(again->get(), a->get());  // a hit hands out the same entry
  (void)hl::highlight_code(code, "rust", 0);
  EXPECT_EQ(hl::cache_size(), 2u);
  (void)hl::highlight_code(code, "rs", 1);  // same language, another fence name
  EXPECT_EQ(hl::cache_size(), 3u);
  auto empty = hl::highlight_code("", "rust", 1);
  ASSERT_TRUE(empty);
  // Empty code gives a result with no lines, which differs from the missing result of an unknown
  // or still loading language.
  EXPECT_TRUE((*empty)->empty());
  auto two = hl::highlight_code("ab\ncd", "rust", 1);
  EXPECT_EQ((*two)->size(), 2u);
  // A full cache is cleared before the next insertion; held results stay readable.
  // (JSON's queries are the quickest to set up for each miss.)
  for (int i = 0; hl::cache_size() < hl::cache_capacity; ++i) (void)hl::highlight_code(std::to_string(i), "json", 1);
  (void)hl::highlight_code("one more", "json", 1);
  // Each number string is a new key, so the loop fills the cache to its capacity; the next miss
  // empties it and adds itself, which leaves 1.
  EXPECT_EQ(hl::cache_size(), 1u);
  EXPECT_EQ((*a)->size(), 3u);
}

TEST(CodeHighlight, WrapSpans) {
  const ui::element::Color red{1, 0, 0, 1};
  CodeLine line{{"abc", red, true, false, false}, {"defg", std::nullopt, false, true, false}};
  // Width 5 takes abc and two characters of defg; fg goes to a second line, and both pieces keep
  // the colour and flags of their span.
  const auto lines = hl::wrap_spans(line, 5);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], (CodeLine{{"abc", red, true, false, false}, {"de", std::nullopt, false, true, false}}));
  EXPECT_EQ(lines[1], (CodeLine{{"fg", std::nullopt, false, true, false}}));
  // No spans still give one empty line, so a blank line of code keeps its row. Width 0 still makes
  // progress: two characters give two lines.
  EXPECT_EQ(hl::wrap_spans({}, 5), (std::vector<CodeLine>{CodeLine{}}));
  EXPECT_EQ(hl::wrap_spans(CodeLine{{"xy", std::nullopt, false, false, false}}, 0).size(), 2u);
  // The width counts characters, not bytes: é takes two bytes in UTF-8, yet three characters fit.
  EXPECT_EQ(hl::wrap_spans(CodeLine{{"héllo", std::nullopt, false, false, false}}, 3)[0][0].text, "hél");
}

// A README-like document: heading, paragraphs of inline runs, a table laid
// out in character columns and a highlighted code block.
TEST(MarkdownDocument, ReadmeWithATableAndAHighlightedCodeBlock) {
  Grammars g;
  const auto theme = ui::runtime::Theme::dark();
  namespace in = ui::markdown::inline_;
  namespace bl = ui::markdown::blocks;
  const std::string code =
      "// Starts the client against a local server.\nfn main() {\n    let port: u16 = 8080;\n"
      "    println!(\"zuvfe on {}\", port);\n}\n";
  auto highlighted = hl::highlight_code(code, "rust", 1);
  ASSERT_TRUE(highlighted);
  std::set<std::string> code_texts;
  // The callback captures by reference, so theme and highlighted are declared before d and outlive
  // it.
  Driver d(72, 30, [&](App&, FrameArena& a, float, float) {
    auto doc = E::column(a);
    doc.gap = 1;
    doc.padding = {1, 2, 1, 2};
    auto h = E::text(a, "zuvfe");
    h.bold = true;
    h.text_color = theme.accent;
    doc.append_child(std::move(h));
    for (const char* p : {"A **desktop client** for a personal *media server*, with `--tui` and [docs](https://example.org).",
                          "Formulas such as $x^2$ and ~~old~~ text."}) {
      auto rich = E::rich_text(a);
      for (const auto& run : in::inline_runs(md_parser::inline_::parse_inline_text(p), {}, {}))
        rich = std::move(rich).span(in::element_span(in::run_span(a, run, theme, theme.text)));
      doc.append_child(std::move(rich));
    }
    // The table.
    const std::vector<std::string> header{"Mode", "Flag", "Renderer"};
    const std::vector<std::vector<std::string>> rows{{"window", "--gpu", "Vulkan, else software"},
                                                     {"window", "--cpu", "software"},
                                                     {"terminal", "--tui", "character cells"}};
    const auto widths = bl::column_widths(header, rows, 3, 40);
    const std::vector<std::uint8_t> align{0, 2, 3};
    auto table = E::column(a);
    auto add_row = [&](const std::vector<std::string>& cells, bool head) {
      // Each cell becomes a list of lines, and the row is as tall as the longest list. Shorter
      // cells are filled up with padded empty text so the separators stay aligned.
      const auto wrapped = bl::wrap_row(cells, widths);
      std::size_t lines = 0;
      for (const auto& c : wrapped) lines = std::max(lines, c.size());
      for (std::size_t l = 0; l < lines; ++l) {
        std::string text;
        for (std::size_t c = 0; c < wrapped.size(); ++c) {
          text += (c ? " \u2502 " : "") + bl::pad_cell(l < wrapped[c].size() ? wrapped[c][l] : "", widths[c], align[c]);
        }
        auto t = E::text(a, text);
        t.bold = head;
        table.append_child(std::move(t));
      }
    };
    add_row(header, true);
    for (const auto& r : rows) add_row(r, false);
    // add_row refers to table, so table is moved away only after the last row.
    doc.append_child(std::move(table));
    // The code block.
    auto block = E::column(a).width(Length::fill(1));
    block.background = theme.surface;
    block.radius = theme.control_radius;
    block.padding = {0.5f, 1, 0.5f, 1};
    for (const auto& line : **highlighted) {
      // Code wraps at 60 characters, inside the 72-cell frame. The longest line here has 44, so
      // each gives one visual line.
      for (const auto& visual : hl::wrap_spans(line, 60)) {
        auto rich = E::rich_text(a);
        for (const auto& s : visual) {
          ui::element::TextSpan span;
          span.text = s.text;
          span.color = s.colour;
          span.bold = s.bold;
          span.italic = s.italic;
          rich = std::move(rich).span(span);
        }
        block.append_child(std::move(rich));
      }
    }
    doc.append_child(std::move(block));
    return doc;
  });
  d.frame();
  const auto t = texts(*d.last);
  auto has = [&](const std::string& s) { return std::find(t.begin(), t.end(), s) != t.end(); };
  EXPECT_TRUE(has("zuvfe"));
  EXPECT_TRUE(has("desktop client"));
  // Matches are on whole runs, so this one is the inline code of the paragraph; in the table --tui
  // sits within a longer joined row.
  EXPECT_TRUE(has("--tui"));
  // Distinct colours among the code's runs show the highlighting.
  std::set<std::tuple<float, float, float>> colours;
  for (const auto& n : d.last->nodes)
    if (const auto* run = std::get_if<gfx::scene::node::Text>(&n.as_variant());
        run != nullptr && (run->text == "fn" || run->text == "let" || run->text == "8080" || run->text.find("//") == 0))
      colours.insert({run->color.r, run->color.g, run->color.b});
  // fn and let are both keywords and may share a colour; with the number and the comment that
  // leaves three.
  EXPECT_GE(colours.size(), 3u);
  render_png(*d.last, 72, 30, "markdown_readme");
}

}  // namespace

}  // namespace highlight_test
