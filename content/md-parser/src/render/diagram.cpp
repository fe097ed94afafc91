/*
 * Draws diagram source as SVG by passing it straight to libdiag.
 */
#include "libdiag/diagram.hpp"
#include "md-parser/render/html.hpp"

namespace md_parser::render {

base::Result<std::string> diagram_svg(std::string_view source) { return libdiag::diagram_to_svg(source); }

}  // namespace md_parser::render
