#pragma once
// Orthogonal edge routes on the character canvas: a straight run or one jog
// between neighbouring boxes, a detour around the other boxes for edges that
// skip ranks or run against the flow. No search and no crossing avoidance:
// later writes replace earlier ones, corners on straight lines become T's.
#include <cstdint>
#include <optional>

#include "libdiag/canvas.hpp"
#include "libdiag/model.hpp"
#include "libdiag/render/graph/layout.hpp"

namespace libdiag::render::graph {

struct EdgeEnds {
  CellPos source_pos;
  const NodeBox* source_box;
  CellPos target_pos;
  const NodeBox* target_box;
};

void route_edges(Canvas& canvas, const GraphLayout& layout, GraphDirection direction);
std::optional<EdgeEnds> edge_endpoints(const GraphLayout& layout, const GraphEdge& edge);
// The second row below the lowest box meeting columns [first, end).
std::uint64_t clear_row_below(const GraphLayout& layout, std::uint64_t first, std::uint64_t end);
// The second column right of the right-most box meeting rows [first, end).
std::uint64_t clear_column_right(const GraphLayout& layout, std::uint64_t first, std::uint64_t end);

}  // namespace libdiag::render::graph
