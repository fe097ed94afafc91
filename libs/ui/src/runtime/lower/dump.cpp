/*
 * Turns each scene node into one line of text by visiting its variant with a set of overloads and
 * joining the results. The output depends only on the node values, with numbers in the short {:g}
 * form (1.0 prints as 1), so equal lists give equal text.
 */
#include "ui/runtime/lower/dump.hpp"

#include <fmt/format.h>

namespace ui::runtime::lower {
namespace {

using namespace gfx::scene;

std::string r(const Rect& x) { return fmt::format("({:g} {:g} {:g} {:g})", x.x, x.y, x.w, x.h); }
std::string c(const Color& x) { return fmt::format("rgba({:g} {:g} {:g} {:g})", x.r, x.g, x.b, x.a); }

// std::visit needs an overload for every node kind, so a kind added to the scene must get one here
// before this compiles.
struct Line {
  std::string operator()(const node::FillRect& n) const {
    return fmt::format("fill {} {} r={:g}", r(n.rect), c(n.color), n.radius);
  }
  std::string operator()(const node::StrokeRect& n) const {
    return fmt::format("stroke {} {} r={:g}", r(n.rect), c(n.color), n.radius);
  }
  std::string operator()(const node::Text& n) const {
    // The flags are four digits in the order bold, italic, underline, dim: bold underlined text
    // prints flags=1010.
    return fmt::format("text \"{}\" at ({:g} {:g}) {} size={:g} font={} flags={}{}{}{}", n.text, n.x, n.y, c(n.color),
                       n.size, n.font, n.bold, n.italic, n.underline, n.dim);
  }
  std::string operator()(const node::Path& n) const {
    // Only the number of commands is printed, so paths of equal length but different shape read
    // the same.
    std::string s = fmt::format("path cmds={}", n.path.cmds.size());
    if (n.fill) s += " fill " + c(*n.fill);
    if (n.stroke) s += fmt::format(" stroke w={:g} {}", n.stroke->width, c(n.stroke->color));
    return s;
  }
  std::string operator()(const node::Image& n) const {
    return fmt::format("image {} {}x{}", r(n.rect), n.bitmap.w(), n.bitmap.h());
  }
  std::string operator()(const node::Shadow& n) const {
    return fmt::format("shadow {} {} r={:g} blur={:g} d=({:g} {:g})", r(n.rect), c(n.color), n.radius, n.blur, n.dx,
                       n.dy);
  }
  std::string operator()(const node::PushClip& n) const { return "clip " + r(n.rect); }
  std::string operator()(const node::PushClipPath&) const { return "clip-path"; }
  std::string operator()(const node::PopClip&) const { return "pop-clip"; }
  std::string operator()(const node::PushTransform& n) const {
    const auto& t = n.transform;
    return fmt::format("transform ({:g} {:g} {:g} {:g} {:g} {:g})", t.a, t.b, t.c, t.d, t.tx, t.ty);
  }
  std::string operator()(const node::PopTransform&) const { return "pop-transform"; }
  std::string operator()(const node::PushOpacity& n) const { return fmt::format("opacity {:g}", n.alpha); }
  std::string operator()(const node::PopOpacity&) const { return "pop-opacity"; }
};

}  // namespace

std::string dump(std::span<const Node> nodes) {
  std::string out;
  for (const auto& n : nodes) {
    // Each line ends in a newline, the last one too; an empty list gives an empty string.
    out += std::visit(Line{}, n.as_variant());
    out += '\n';
  }
  return out;
}

}  // namespace ui::runtime::lower
