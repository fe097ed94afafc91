#pragma once
// A graph drawn as box-drawing text: framed nodes, dashed group frames and
// routed edges on one canvas sized to the layout.
#include <cstdint>
#include <string>

#include "libdiag/model.hpp"

namespace libdiag::render::graph {

// width and height bound the layout only; the text keeps the layout's size.
std::string render_graph_text(const GraphDiagram& graph, std::uint64_t width, std::uint64_t height);

}  // namespace libdiag::render::graph
