/*
 * Writes a finished layout as SVG text. pixels converts cell positions and box sizes into pixel
 * rectangles, and the group, edge and node writers append their elements to one string, which
 * write_graph_svg frames with the markers, the style and the background. Edge paths are computed
 * here from the pixel boxes, independent of the routes on the character canvas. Node, edge and
 * group labels pass through escape_xml.
 */
#include "libdiag/render/graph/svg.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace libdiag::render::graph {

namespace {

// write_graph_svg repeats the margin as a literal 40, twice the 20 here, so the two have to change
// together. The 18 px steps in write_nodes likewise assume this cell size.
constexpr double cell_w = 9.0;
constexpr double cell_h = 18.0;
constexpr double margin = 20.0;

// Every value is a multiple of 0.5, so one decimal is exact.
std::string num(double v) { return fmt::format("{:.1f}", v); }

struct PixelBox {
  double l, t, w, h;
  [[nodiscard]] double r() const { return l + w; }
  [[nodiscard]] double b() const { return t + h; }
  [[nodiscard]] double cx() const { return l + w * 0.5; }
  [[nodiscard]] double cy() const { return t + h * 0.5; }
};

// The margin shifts positions, not sizes: position (2, 1) with a 5 by 3 box gives left 38, top 38,
// width 45 and height 54.
PixelBox pixels(const CellPos& p, const NodeBox& box) {
  return {static_cast<double>(p.x) * cell_w + margin, static_cast<double>(p.y) * cell_h + margin,
          static_cast<double>(box.width) * cell_w, static_cast<double>(box.height) * cell_h};
}

// Appended as it stands; as a format string for fmt::format its braces would be read as
// replacement fields. The class names must match those the writers emit.
constexpr const char* style_line =
    "  <style>"
    "rect.node { fill: #fff; stroke: #333; stroke-width: 1.5; } "
    "ellipse.node { fill: #fff; stroke: #333; stroke-width: 1.5; } "
    "polygon.node { fill: #fff; stroke: #333; stroke-width: 1.5; } "
    "rect.group { fill: none; stroke: #aaa; stroke-width: 1; stroke-dasharray: 6,3; } "
    "text.node-label { font: 13px monospace; fill: #111; dominant-baseline: central; } "
    "path.edge { fill: none; stroke: #555; stroke-width: 1.5; } "
    "text.edge-label { font: 11px sans-serif; fill: #777; }"
    "</style>\n";

void write_groups(std::string& out, const GraphLayout& layout) {
  for (const auto& group : layout.graph.groups) {
    // The minima start at infinity so that a group with no placed member can be told apart below
    // and skipped; 0 is enough for the maxima, as pixel coordinates are positive.
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x, max_x = 0, max_y = 0;
    for (const auto& m : group.members) {
      const auto p = layout.positions.find(m);
      if (p == layout.positions.end()) continue;
      const auto px = pixels(p->second, layout.boxes.at(m));
      min_x = std::min(min_x, px.l);
      min_y = std::min(min_y, px.t);
      max_x = std::max(max_x, px.r());
      max_y = std::max(max_y, px.b());
    }
    if (!std::isfinite(min_x)) continue;
    const double x = min_x - 10, y = min_y - 10;
    out += fmt::format("  <rect class=\"group\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/>\n", num(x), num(y),
                       num(max_x - min_x + 20), num(max_y - min_y + 20));
    if (group.label) {
      out += fmt::format("  <text class=\"edge-label\" x=\"{}\" y=\"{}\">{}</text>\n", num(x + 8), num(y + 14),
                         escape_xml(*group.label));
    }
  }
}

// The path runs from the stated source to the target for every kind. An edge whose target lies
// against the flow goes around beside or below both boxes; the others leave on the flow side and
// run straight or with one jog.
void write_edges(std::string& out, const GraphLayout& layout) {
  const bool vertical = !layout.horizontal;
  for (const auto& edge : layout.graph.edges) {
    const auto sp = layout.positions.find(edge.from);
    const auto sb = layout.boxes.find(edge.from);
    const auto tp = layout.positions.find(edge.to);
    const auto tb = layout.boxes.find(edge.to);
    if (sp == layout.positions.end() || sb == layout.boxes.end() || tp == layout.positions.end() ||
        tb == layout.boxes.end()) {
      continue;
    }
    const auto s = pixels(sp->second, sb->second);
    const auto t = pixels(tp->second, tb->second);
    const auto sc = sp->second, tc = tp->second;
    bool back;
    // An edge of kind backward was ranked from its right end to its left, so unless it was cut
    // from a cycle its source lies further along the flow and it counts as back here.
    if (vertical) back = layout.reversed ? sc.y < tc.y : sc.y > tc.y;
    else back = layout.reversed ? sc.x < tc.x : sc.x > tc.x;

    std::string d;
    double lx, ly;
    if (vertical) {
      const double sx = s.cx(), sy = layout.reversed ? s.t : s.b();
      const double ex = t.cx(), ey = layout.reversed ? t.b() : t.t;
      if (back) {
        // The vertical part runs 18 px, two cells, beyond the right edge that reaches furthest:
        // right edges at 110 and 137 put it at 155.
        const double X = std::max(s.r(), t.r()) + 18;
        d = fmt::format("M {},{} H {} V {} H {}", num(s.r()), num(s.cy()), num(X), num(t.cy()), num(t.r()));
        lx = X - 4, ly = sy - 4.5;
      } else if (std::fabs(sx - ex) < std::numeric_limits<double>::epsilon()) {
        // Coordinates are exact multiples of 0.5, so the epsilon test above amounts to equality.
        d = fmt::format("M {},{} V {}", num(sx), num(sy), num(ey));
        lx = sx + 4, ly = sy + 9;
      } else {
        // The jog lies half a row past the source, whatever the distance: with the source's bottom
        // at 74 and the target's top at 128 it is at 83.
        const double M = layout.reversed ? sy - 9 : sy + 9;
        d = fmt::format("M {},{} V {} H {} V {}", num(sx), num(sy), num(M), num(ex), num(ey));
        lx = sx + 4, ly = M - 4;
      }
    } else {
      const double sx = layout.reversed ? s.l : s.r(), sy = s.cy();
      const double ex = layout.reversed ? t.r() : t.l, ey = t.cy();
      if (back) {
        const double Y = std::max(s.b(), t.b()) + 18;
        d = fmt::format("M {},{} V {} H {} V {}", num(s.cx()), num(s.b()), num(Y), num(t.cx()), num(t.b()));
        lx = sx + 4.5, ly = Y - 4;
      } else if (std::fabs(sy - ey) < std::numeric_limits<double>::epsilon()) {
        d = fmt::format("M {},{} H {}", num(sx), num(sy), num(ex));
        lx = sx + 4.5, ly = sy - 4;
      } else {
        const double M = layout.reversed ? sx - 4.5 : sx + 4.5;
        d = fmt::format("M {},{} H {} V {} H {}", num(sx), num(sy), num(M), num(ey), num(ex));
        lx = layout.reversed ? sx - 9 : sx + 4.5, ly = sy - 4;
      }
    }
    std::string markers;
    // Start and end are those of the path, so a backward edge has its head at the stated source. A
    // kind that matches neither test is drawn as a plain line.
    if (edge.kind == EdgeKind::backward || edge.kind == EdgeKind::both) markers += " marker-start=\"url(#arr-rev)\"";
    if (edge.kind == EdgeKind::forward || edge.kind == EdgeKind::both) markers += " marker-end=\"url(#arr)\"";
    out += fmt::format("  <path class=\"edge\" d=\"{}\"{}/>\n", d, markers);
    if (edge.label) {
      out += fmt::format("  <text class=\"edge-label\" x=\"{}\" y=\"{}\">{}</text>\n", num(lx), num(ly),
                         escape_xml(*edge.label));
    }
  }
}

// Names, declarations, boxes and positions must come from the same layout, as at() throws on a
// missing one. Shapes without a case of their own share a square-cornered rectangle and differ by
// the decoration in a one-line label.
void write_nodes(std::string& out, const GraphLayout& layout) {
  for (const auto& name : layout.graph.nodes) {
    const auto& decl = layout.graph.decls.at(name);
    const auto& box = layout.boxes.at(name);
    const auto px = pixels(layout.positions.at(name), box);
    switch (decl.shape) {
      case NodeShape::box:
        out += fmt::format("  <rect class=\"node\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"3\"/>\n",
                           num(px.l), num(px.t), num(px.w), num(px.h));
        break;
      case NodeShape::diamond:
        out += fmt::format("  <polygon class=\"node\" points=\"{},{} {},{} {},{} {},{}\"/>\n", num(px.cx()),
                           num(px.t), num(px.r()), num(px.cy()), num(px.cx()), num(px.b()), num(px.l), num(px.cy()));
        break;
      case NodeShape::circle:
        out += fmt::format("  <ellipse class=\"node\" cx=\"{}\" cy=\"{}\" rx=\"{}\" ry=\"{}\"/>\n", num(px.cx()),
                           num(px.cy()), num(px.w * 0.5), num(px.h * 0.5));
        break;
      default:
        out += fmt::format("  <rect class=\"node\" x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"0\"/>\n",
                           num(px.l), num(px.t), num(px.w), num(px.h));
        break;
    }
    if (box.lines.size() == 1) {
      out += fmt::format("  <text class=\"node-label\" x=\"{}\" y=\"{}\" text-anchor=\"middle\">{}</text>\n",
                         num(px.cx()), num(px.cy()), escape_xml(box.lines[0]));
    } else {
      for (std::size_t k = 1; k <= box.lines.size(); ++k) {
        out += fmt::format("  <text class=\"node-label\" x=\"{}\" y=\"{}\">{}</text>\n", num(px.l + 18),
                           num(px.t + 18.0 * static_cast<double>(k) + 9), escape_xml(box.lines[k - 1]));
      }
    }
  }
}

}  // namespace

// Works in a single pass, so the ampersands it inserts are not escaped again. Bytes of multi-byte
// UTF-8 characters never equal these ASCII characters and pass unchanged.
std::string escape_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string write_graph_svg(const GraphLayout& layout) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\">\n",
                     num(static_cast<double>(layout.width) * cell_w + 40),
                     num(static_cast<double>(layout.height) * cell_h + 40));
  out += "  <defs>\n";
  out += "    <marker id=\"arr\" markerWidth=\"10\" markerHeight=\"7\" refX=\"9\" refY=\"3.5\" orient=\"auto\">\n";
  out += "      <polygon points=\"0 0, 10 3.5, 0 7\" fill=\"#555\"/>\n";
  out += "    </marker>\n";
  out += "    <marker id=\"arr-rev\" markerWidth=\"10\" markerHeight=\"7\" refX=\"1\" refY=\"3.5\" "
         "orient=\"auto-start-reverse\">\n";
  out += "      <polygon points=\"0 0, 10 3.5, 0 7\" fill=\"#555\"/>\n";
  out += "    </marker>\n";
  out += "  </defs>\n";
  out += style_line;
  out += "  <rect width=\"100%\" height=\"100%\" fill=\"#fafafa\"/>\n";
  // SVG paints in document order: the filled nodes come last and cover the parts of edges that
  // cross them, such as one that skips a rank.
  write_groups(out, layout);
  write_edges(out, layout);
  write_nodes(out, layout);
  out += "</svg>\n";
  return out;
}

}  // namespace libdiag::render::graph
