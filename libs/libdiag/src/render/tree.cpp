/*
 * Draws a tree diagram as text, one node per line, each label behind the branch glyphs of its
 * level; no line feed follows the last line.
 */
#include "libdiag/render/render.hpp"

namespace libdiag::render {

std::string render_tree(const TreeDiagram& diagram) {
  // Depth first with an explicit stack: outlines may nest deeper than the call stack allows.
  struct Item {
    const TreeNode* node;
    std::string prefix;
    bool last;
  };
  std::vector<Item> stack;
  // Pushed from last to first, because the stack hands back the newest item: the first root is
  // then drawn first.
  for (std::size_t i = diagram.roots.size(); i-- > 0;) {
    stack.push_back({&diagram.roots[i], "", i + 1 == diagram.roots.size()});
  }
  std::string out;
  bool first = true;
  while (!stack.empty()) {
    auto item = std::move(stack.back());
    stack.pop_back();
    if (!first) out += '\n';
    first = false;
    out += item.prefix;
    out += item.last ? "\u2514\u2500\u2500 " : "\u251c\u2500\u2500 ";
    out += item.node->label ? *item.node->label : item.node->key;
    // Nothing follows below a last child, so its descendants get blanks instead of the vertical
    // bar.
    const std::string child_prefix = item.prefix + (item.last ? "    " : "\u2502   ");
    const auto& kids = item.node->children;
    for (std::size_t i = kids.size(); i-- > 0;) stack.push_back({&kids[i], child_prefix, i + 1 == kids.size()});
  }
  return out;
}

}  // namespace libdiag::render
