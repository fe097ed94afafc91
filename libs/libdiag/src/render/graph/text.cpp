/*
 * Draws a laid-out graph on a character canvas and returns its text. render_graph_text computes
 * the layout, checks the canvas size and passes canvas and layout to draw_graph_layout, which
 * needs a box and a position for each node and group member. The routes go in last, over the boxes
 * and frames already drawn.
 */
#include "libdiag/render/graph/text.hpp"

#include <algorithm>
#include <limits>

#include "libdiag/canvas.hpp"
#include "libdiag/render/graph/edges.hpp"
#include "libdiag/render/graph/layout.hpp"
#include "parser/text.hpp"

namespace libdiag::render::graph {

void draw_graph_layout(Canvas& canvas, const GraphLayout& layout_ref, GraphDirection direction) {
  const auto* layout = &layout_ref;

  for (const auto& name : layout->graph.nodes) {
    const auto p = layout->positions.at(name);
    const auto& box = layout->boxes.at(name);
    canvas.draw_box(p.x, p.y, box.width, box.height);
    if (box.lines.size() == 1) {
      const auto n = parser::char_count(box.lines[0]);
      canvas.put_text(p.x + 1 + sat(box.width - 2, n) / 2, p.y + 1, box.lines[0]);
    } else {
      for (std::size_t k = 0; k < box.lines.size(); ++k) canvas.put_text(p.x + 2, p.y + 1 + k, box.lines[k]);
    }
  }

  for (const auto& group : layout->graph.groups) {
    // An empty group would leave the minima at the largest integer, so it draws nothing.
    if (group.members.empty()) continue;
    auto min_x = std::numeric_limits<std::uint64_t>::max(), min_y = min_x;
    std::uint64_t max_x = 0, max_y = 0;
    for (const auto& m : group.members) {
      const auto p = layout->positions.at(m);
      const auto& box = layout->boxes.at(m);
      min_x = std::min(min_x, p.x);
      min_y = std::min(min_y, p.y);
      max_x = std::max(max_x, p.x + box.width - 1);
      max_y = std::max(max_y, p.y + box.height - 1);
    }
    // The frame stands two cells off the boxes: members over columns 4 to 8 give col 2 and width 8
    // - 2 + 3 = 9, so it ends at column 10.
    const auto col = sat(min_x, 2);
    const auto row = sat(min_y, 2);
    canvas.draw_dashed_box(col, row, sat(max_x, col) + 3, sat(max_y, row) + 3);
    if (group.label) canvas.put_text(col + 2, row, *group.label);
  }

  route_edges(canvas, *layout, direction);
}

base::Result<std::string> render_graph_text(const GraphDiagram& graph, std::uint64_t width, std::uint64_t height,
                                            std::uint64_t max_cells) {
  const auto layout = layout_graph(graph, width, height);
  if (!layout) return std::string();
  const std::uint64_t cols = layout->width + 2, rows = layout->height + 2;
  // The size is checked before the canvas is built, so a refused graph costs no canvas memory.
  if (auto fits = check_canvas_size(cols, rows, max_cells); !fits) return std::unexpected(fits.error());
  Canvas canvas(cols, rows);
  draw_graph_layout(canvas, *layout, graph.direction);
  return canvas.to_text();
}

}  // namespace libdiag::render::graph
