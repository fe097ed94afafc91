/*
 * Turns a diagram source or an already parsed Diagram into SVG or text by picking the renderer for
 * its kind. The source entry points parse first and pass a parse error on unchanged, then share
 * the rendering path with the functions that take a Diagram. The two text routes differ in the
 * cell limit they hand down: max_text_cells for a source, unbounded_cells for a parsed diagram.
 */
#include "libdiag/diagram.hpp"

#include "libdiag/canvas.hpp"
#include "libdiag/render/graph/layout.hpp"
#include "libdiag/render/graph/svg.hpp"
#include "libdiag/render/graph/text.hpp"
#include "libdiag/render/render.hpp"

namespace libdiag {

namespace {
// No size limit: the largest signed 64-bit value.
constexpr std::uint64_t unbounded = 9223372036854775807ULL;
}  // namespace

std::string graph_to_svg(const GraphDiagram& graph) {
  const auto layout = render::graph::layout_graph(graph, unbounded, unbounded);
  // A failed layout comes out as an empty string, since this signature cannot carry an error.
  if (!layout) return {};
  return render::graph::write_graph_svg(*layout);
}

std::string render_svg(const Diagram& diagram) {
  if (const auto* g = std::get_if<GraphDiagram>(&diagram)) return graph_to_svg(*g);
  return {};
}

namespace {
base::Result<std::string> render_text_within(const Diagram& diagram, std::uint64_t width, std::uint64_t height,
                                             std::uint64_t max_cells) {
  switch (diagram.kind()) {
    case DiagramKind::seq: return render::render_seq(std::get<SeqDiagram>(diagram), max_cells);
    case DiagramKind::tree: return render::render_tree(std::get<TreeDiagram>(diagram));
    case DiagramKind::erd: return render::render_erd(std::get<ErdDiagram>(diagram), max_cells);
    case DiagramKind::graph: break;
  }
  // The graph case breaks out of the switch to end here; width and height go to this renderer and
  // no other.
  return render::graph::render_graph_text(std::get<GraphDiagram>(diagram), width, height, max_cells);
}
}  // namespace

std::string render_text(const Diagram& diagram, std::uint64_t width, std::uint64_t height) {
  // The result is dereferenced unchecked, which relies on the renderers not failing under
  // unbounded_cells.
  return *render_text_within(diagram, width, height, unbounded_cells);
}

base::Result<std::string> diagram_to_svg(std::string_view source) {
  auto d = parse_diagram(source);
  if (!d) return std::unexpected(d.error());
  return render_svg(*d);
}

base::Result<std::string> diagram_to_text(std::string_view source, std::uint64_t width, std::uint64_t height) {
  auto d = parse_diagram(source);
  if (!d) return std::unexpected(d.error());
  // The drawing is refused rather than held in a grid of any size.
  return render_text_within(*d, width, height, max_text_cells);
}

}  // namespace libdiag
