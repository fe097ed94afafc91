/*
 * Works out which part of the window differs between two scenes, and remembers recent answers.
 * frame_damage settles the cheap cases first, then lets diff_nodes compare the node lists, and
 * pads and clips the rectangle it gets. diff_nodes unites the bounds of differing nodes, mapped
 * through the transforms open at that point, and falls back to a full redraw as soon as a node has
 * no known bounds. DamageHistory unites the rectangles of past frames for a buffer that missed
 * some, and pixel_bounds turns cells into pixels.
 */
#include "gfx/window/damage.hpp"

#include <cmath>

#include "base/numeric.hpp"
#include "gfx/scene/resolve.hpp"
#include "gfx/scene/text_services.hpp"

namespace gfx::window::damage {
namespace {

using scene::Affine;
using scene::Node;
using scene::NodeKind;

// Union; fmin/fmax drop a NaN operand in favour of the other.
Rect unite(const Rect& a, const Rect& b) {
  const float l = std::fmin(a.x, b.x), t = std::fmin(a.y, b.y);
  const float r = std::fmax(a.x + a.w, b.x + b.w), btm = std::fmax(a.y + a.h, b.y + b.h);
  return {l, t, r - l, btm - t};
}

// Nested transforms, outermost first; empty means identity.
class TransformStack {
public:
  void push(const Affine& a) { stack_.push_back(a); }
  void pop() {
    // A pop without a matching push is ignored.
    if (!stack_.empty()) stack_.pop_back();
  }
  // Composed afresh from the outermost transform inward on each call, so the cost grows with the
  // nesting depth.
  [[nodiscard]] Affine current() const {
    Affine t = Affine::identity();
    for (const auto& a : stack_) t = scene::compose(t, a);
    return t;
  }

private:
  std::vector<Affine> stack_;
};

// Running union of transformed node bounds; false when a node has none.
struct Accumulator {
  // Empty until the first node is added, so the union does not start from a stray rectangle at the
  // origin.
  std::optional<Rect> rect;

  // On false the rectangle is left as it was, and diff_nodes gives up on a partial answer.
  bool add(const Node& n, const Affine& t) {
    const auto b = node_bounds(n);
    if (!b) return false;
    const Rect r = scene::transform_rect(t, *b);
    rect = rect ? unite(*rect, r) : r;
    return true;
  }
};

}  // namespace

std::optional<Rect> node_bounds(const Node& node) {
  switch (node.kind()) {
    case NodeKind::FillRect: return std::get<scene::node::FillRect>(node).rect;
    case NodeKind::StrokeRect: return std::get<scene::node::StrokeRect>(node).rect;
    case NodeKind::Shadow: {
      const auto& s = std::get<scene::node::Shadow>(node);
      // The blur widens each side and the offset moves the result: a 20 x 5 rectangle at (10, 10)
      // with blur 2 and offset (1, 1) gives 24 x 9 at (9, 9).
      return Rect{s.rect.x - s.blur + s.dx, s.rect.y - s.blur + s.dy, s.rect.w + 2 * s.blur, s.rect.h + 2 * s.blur};
    }
    case NodeKind::Text: {
      const auto& t = std::get<scene::node::Text>(node);
      const auto& measure = scene::text_services().run_width;
      // With no measuring service installed, a changed text node leads to a full redraw.
      if (!measure) return std::nullopt;
      // A run of size s covers s rows, not just its first one.
      const float scale = std::fmax(t.size, 1.0f);
      // A run measured at 5 cells covers 10 x 2 at size 2; sizes below 1, or NaN, count as 1.
      return Rect{t.x, t.y, scale * measure(t.text, t.font), scale};
    }
    default: return std::nullopt;
  }
}

Damage diff_nodes(const std::vector<Node>& old_nodes, const std::vector<Node>& new_nodes) {
  TransformStack stack;
  Accumulator acc;
  // With equal counts, nodes are paired by index, so scattered changes need no matching and
  // unchanged nodes between them add nothing themselves.
  if (old_nodes.size() == new_nodes.size()) {
    for (std::size_t i = 0; i < old_nodes.size(); ++i) {
      const Node& p = old_nodes[i];
      const Node& q = new_nodes[i];
      // Pushed before the comparison, while a pop is applied after it, so the nodes between the
      // two brackets see the transform.
      if (p.kind() == NodeKind::PushTransform) stack.push(std::get<scene::node::PushTransform>(p).transform);
      if (Node::eq(p, q)) {
        if (p.kind() == NodeKind::PopTransform) stack.pop();
        continue;
      }
      if (static_cast<int>(p.kind()) > 5) return Damage::full();
      const Affine t = stack.current();
      // Both places count: the old one must be erased and the new one painted. A node 3 wide that
      // moves from x = 2 to x = 10 damages 2 to 13. A new node without bounds is caught here too.
      if (!acc.add(p, t) || !acc.add(q, t)) return Damage::full();
    }
    return acc.rect ? Damage::of(*acc.rect) : Damage::none();
  }

  // With different counts, the common start and end are cut off. From A B C to A X B C, d is 1 and
  // s is 2, which leaves nothing of the old list and just X of the new one.
  const std::size_t shorter = std::min(old_nodes.size(), new_nodes.size());
  std::size_t d = 0;
  while (d < shorter && Node::eq(old_nodes[d], new_nodes[d])) ++d;
  std::size_t s = 0;
  // The limit keeps the suffix from overlapping the prefix. From A A to A A A the prefix takes
  // both old nodes; an unlimited suffix would match them again and the added node would be lost.
  while (s < shorter - d &&
         Node::eq(old_nodes[old_nodes.size() - 1 - s], new_nodes[new_nodes.size() - 1 - s]))
    ++s;
  // The changed ranges lie inside the transforms that the common prefix
  // opened; replay them so the bounds land where the nodes are drawn.
  for (std::size_t i = 0; i < d; ++i) {
    if (old_nodes[i].kind() == NodeKind::PushTransform)
      stack.push(std::get<scene::node::PushTransform>(old_nodes[i]).transform);
    else if (old_nodes[i].kind() == NodeKind::PopTransform)
      stack.pop();
  }
  // Bracket nodes have no bounds, so a range that reaches one is a full
  // redraw and the transform cannot change inside the ranges.
  const Affine t = stack.current();
  for (std::size_t i = d; i < old_nodes.size() - s; ++i)
    if (!acc.add(old_nodes[i], t)) return Damage::full();
  for (std::size_t i = d; i < new_nodes.size() - s; ++i)
    if (!acc.add(new_nodes[i], t)) return Damage::full();
  return acc.rect ? Damage::of(*acc.rect) : Damage::none();
}

Damage frame_damage(const std::optional<FrameRecord>& previous, const scene::SceneHandle& next, std::uint32_t width,
                    std::uint32_t height, std::uint32_t zoom, Rect viewport) {
  if (!previous || previous->width != width || previous->height != height || previous->zoom != zoom ||
      !previous->scene || !next)
    return Damage::full();
  // The background shows wherever no node covers it, and no node's bounds would report its change.
  if (!(previous->scene->background == next->background)) return Damage::full();
  // Tested after size, zoom and background, so the same scene in a resized window is still
  // redrawn.
  if (previous->scene == next) return Damage::none();
  const Damage d = diff_nodes(previous->scene->nodes, next->nodes);
  if (d.kind != Damage::Kind::Rect) return d;
  // One cell of padding on each side, then clipped: (0, 3) with size 4 x 2 becomes (-1, 2) with
  // size 6 x 4, and in the viewport (0, 2) with size 5 x 4.
  const Rect p{d.rect.x - 1, d.rect.y - 1, d.rect.w + 2, d.rect.h + 2};
  // fmax and fmin replace a NaN edge with the viewport's own, so unusable bounds widen the damage
  // instead of losing it.
  const float l = std::fmax(p.x, viewport.x), t = std::fmax(p.y, viewport.y);
  const float r = std::fmin(p.x + p.w, viewport.x + viewport.w);
  const float b = std::fmin(p.y + p.h, viewport.y + viewport.h);
  // A change wholly outside the viewport gives a negative extent, which becomes 0 and ends as no
  // damage.
  const float w = std::fmax(r - l, 0.0f), h = std::fmax(b - t, 0.0f);
  if (w > 0 && h > 0) return Damage::of({l, t, w, h});
  return Damage::none();
}

// Rounds outward: at zoom 4, x = 0.5 with width 1.1 spans 4 to 12.8 pixels and gives left 4, right
// 13.
PixelBox pixel_bounds(Rect rect, std::uint32_t zoom, std::uint32_t width, std::uint32_t height) {
  const float sx = static_cast<float>(2 * zoom), sy = static_cast<float>(4 * zoom);
  auto to_u = [](float v, std::uint32_t limit) {
    const auto i = base::saturate_cast<std::uint32_t>(v);  // negative and NaN give 0
    return i > limit ? limit : i;
  };
  return {to_u(std::floor(rect.x * sx), width), to_u(std::floor(rect.y * sy), height),
          to_u(std::ceil((rect.x + rect.w) * sx), width), to_u(std::ceil((rect.y + rect.h) * sy), height)};
}

void DamageHistory::record(std::uint64_t frame, Rect rect) {
  // Frames must be recorded in rising order, since since() takes the front entry for the oldest.
  entries_.push_back({frame, rect});
  while (entries_.size() > capacity) entries_.pop_front();
}

Damage DamageHistory::since(std::uint64_t frame) const {
  std::optional<Rect> acc;
  for (const auto& e : entries_)
    if (e.frame > frame) acc = acc ? unite(*acc, e.rect) : e.rect;
  if (!acc) return Damage::none();
  // A gap before the oldest entry means some damage is no longer known. With frames 5 to 12 kept,
  // a buffer holding 4 gets their union, but one holding 3 lacks frame 4 and must be drawn whole.
  if (entries_.front().frame > frame + 1) return Damage::full();
  return Damage::of(*acc);
}

}  // namespace gfx::window::damage
