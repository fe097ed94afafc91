#pragma once
// A graph drawn as box-drawing text: framed nodes, dashed group frames and
// routed edges on one canvas sized to the layout.
#include <cstdint>
#include <string>

#include "libdiag/canvas.hpp"
#include "libdiag/model.hpp"
#include "libdiag/render/graph/layout.hpp"

namespace libdiag::render::graph {

// width and height bound the layout only; the text keeps the layout's size.
// max_cells bounds the canvas (check_canvas_size); the only failure.
base::Result<std::string> render_graph_text(const GraphDiagram& graph, std::uint64_t width, std::uint64_t height,
                                            std::uint64_t max_cells);
// Nodes, then group frames, then edges and their labels.
void draw_graph_layout(Canvas& canvas, const GraphLayout& layout, GraphDirection direction);

}  // namespace libdiag::render::graph
