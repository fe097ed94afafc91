#pragma once
// A laid-out graph as one SVG document: a cell is 9 x 18 px, with a 20 px margin.
#include <string>
#include <string_view>

#include "libdiag/render/graph/layout.hpp"

namespace libdiag::render::graph {

std::string write_graph_svg(const GraphLayout& layout);
// & < > " ' as entities, ampersand first.
std::string escape_xml(std::string_view text);

}  // namespace libdiag::render::graph
