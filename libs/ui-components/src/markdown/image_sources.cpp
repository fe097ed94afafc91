/*
 * Collects image addresses by walking the parsed tree depth first. Block containers lead down to
 * inline content, and inline containers lead down to images; both walkers append to one shared
 * list, which gives the document order.
 */
#include "ui-components/markdown/image_sources.hpp"

namespace ui::markdown {

namespace {

using md_parser::MdBlock;
using md_parser::MdInline;

// An image ends its branch, so its alternative text is not searched. Node kinds without a case
// here contribute nothing.
void walk_inlines(const std::vector<MdInline>& nodes, std::vector<std::string>& out) {
  for (const MdInline& n : nodes) {
    if (const auto* img = n.get<MdInline::Image>()) {
      out.push_back(img->url);
    } else if (const auto* e = n.get<MdInline::Emphasis>()) {
      walk_inlines(e->children, out);
    } else if (const auto* s = n.get<MdInline::Strong>()) {
      walk_inlines(s->children, out);
    } else if (const auto* se = n.get<MdInline::StrongEmphasis>()) {
      walk_inlines(se->children, out);
    } else if (const auto* st = n.get<MdInline::Strikethrough>()) {
      walk_inlines(st->children, out);
    } else if (const auto* l = n.get<MdInline::Link>()) {
      walk_inlines(l->children, out);
    }
  }
}

void walk_blocks(const std::vector<MdBlock>& blocks, std::vector<std::string>& out) {
  for (const MdBlock& b : blocks) {
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          // The choice is made at compile time because each block type has different members; a
          // plain if would not compile.
          if constexpr (std::is_same_v<V, MdBlock::Heading> || std::is_same_v<V, MdBlock::Paragraph>) {
            walk_inlines(v.content, out);
          } else if constexpr (std::is_same_v<V, MdBlock::BlockQuote>) {
            walk_blocks(v.blocks, out);
          } else if constexpr (std::is_same_v<V, MdBlock::BulletList> || std::is_same_v<V, MdBlock::OrderedList>) {
            // Items hold blocks of their own, so nested lists and quotes are reached by recursion.
            for (const auto& item : v.items) walk_blocks(item.blocks, out);
          } else if constexpr (std::is_same_v<V, MdBlock::Table>) {
            // The header comes before the rows to keep the reading order.
            for (const auto& cell : v.header) walk_inlines(cell, out);
            for (const auto& row : v.rows)
              for (const auto& cell : row) walk_inlines(cell, out);
          }
        },
        b.value);
  }
}

}  // namespace

std::vector<std::string> image_sources(const std::vector<md_parser::MdBlock>& blocks) {
  std::vector<std::string> out;
  walk_blocks(blocks, out);
  return out;
}

}  // namespace ui::markdown
