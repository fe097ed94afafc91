#pragma once
// Entry points of the diagram library: a source text in the diagram language
// to SVG (graphs only) or to box-drawing text (all four kinds). Pure
// functions; the only failure is the parser's error text.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "libdiag/model.hpp"
#include "libdiag/parse.hpp"

namespace libdiag {

// SVG of a graph source; "" for a graph without nodes and for the other kinds.
base::Result<std::string> diagram_to_svg(std::string_view source);
// A drawing as text; width and height (cells) bound the graph layout only.
// A drawing of more than max_text_cells cells fails with an error text.
base::Result<std::string> diagram_to_text(std::string_view source, std::uint64_t width, std::uint64_t height);

std::string render_svg(const Diagram& diagram);
std::string render_text(const Diagram& diagram, std::uint64_t width, std::uint64_t height);
std::string graph_to_svg(const GraphDiagram& graph);

}  // namespace libdiag
