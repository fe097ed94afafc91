#pragma once
// Resolution of a scene into self-contained draw items: one walk in paint
// order that keeps the open clip, transform and opacity brackets on three
// stacks and applies them to every drawing node. Every consumer (CPU band
// painter, GPU tessellator, terminal grid, visible-text pass) runs the same
// walk with its own sink.
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "gfx/raster/clip.hpp"
#include "gfx/scene/scene.hpp"

namespace gfx::scene {

// One level of the clip stack.
struct ClipEntry {
  // Every clip path in force, outermost first; an item must lie inside all.
  std::vector<raster::ClipContours> masks;
  // Intersection of all clip rectangles and clip-path bounds in force, in
  // scene units; never negative in size.
  Rect rect;
};

// Draw items; the variant index is the item kind. Geometry is transformed
// into screen scene units and alphas include the opacity in force.
namespace item {

struct FillRect {
  float radius = 0;  // as in the node, not transformed
  Rect rect;
  Color color;
};

struct StrokeRect {
  float radius = 0;
  Rect rect;
  Color color;
};

struct Text {
  float size = 1;  // as in the node
  FontId font = 0;
  std::uint8_t bold = 0, italic = 0, underline = 0, extra = 0;
  float x = 0, y = 0;  // transformed position
  Color color;
  std::string_view text;  // borrowed from the node for the call
};

struct Polygons {
  std::uint8_t even_odd = 0;
  Color color;
  Contours polygons;  // closed polylines in scene units, owned by the item
};

struct Image {
  float opacity = 1;
  Rect rect;
  const bitmap::Bitmap* bitmap = nullptr;  // borrowed from the node for the call
};

struct Shadow {
  float radius = 0, blur = 0, dx = 0, dy = 0;  // as in the node
  Rect rect;
  Color color;
};

}  // namespace item

using DrawItem = std::variant<item::FillRect, item::StrokeRect, item::Text, item::Polygons, item::Image, item::Shadow>;

class DrawSink {
public:
  virtual ~DrawSink() = default;
  // Called once per item in paint order. The sink may keep mask handles of
  // `clip` and move the polygons out of the item, but not keep its borrowed
  // text or bitmap beyond the call.
  virtual void draw(DrawItem& item, const ClipEntry& clip) = 0;
};

// The three stacks of a walk; a caller that resolves every frame may keep
// them to reuse their storage.
struct ResolveStacks {
  std::vector<ClipEntry> clip;
  std::vector<Affine> transform;
  std::vector<float> opacity;

  // Empties the stacks (releasing every mask handle) and puts back the
  // bottom entries: the viewport clip, the identity and opacity 1.
  void reset(Rect viewport);
};

// Walks the scene with fresh stacks; `tolerance` is the flattening tolerance
// for paths and clip paths in scene units.
void resolve(const Scene& scene, Rect viewport, float tolerance, DrawSink& sink);
// The same walk on stacks kept by the caller.
void resolve(const Scene& scene, Rect viewport, float tolerance, DrawSink& sink, ResolveStacks& stacks);

// Axis-aligned bounding box of the four transformed corners (NaN operands
// ignored in favour of the other).
Rect transform_rect(const Affine& t, const Rect& r);

}  // namespace gfx::scene
