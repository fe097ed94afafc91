#pragma once
// The one drawing description every front end consumes: draw nodes in paint
// order plus a background colour. A scene is filled once during lowering,
// then frozen and shared read-only (SceneHandle) between the frame step and
// the renderers. Brackets are plain data: unmatched pops and unclosed pushes
// are legal and resolution copes with them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gfx/bitmap.hpp"
#include "gfx/font/font_id.hpp"
#include "gfx/path.hpp"
#include "gfx/scene/geometry.hpp"

namespace gfx::scene {

using font::FontId;

// A stroked path's pen. Widths and dashes are in cell widths.
struct PathStroke {
  std::vector<float> dash;  // on, off, on, ...; empty for a solid line
  Color color;
  float width = 0;
  float dash_offset = 0;
  StrokeCap cap = StrokeCap::Butt;

  friend bool operator==(const PathStroke&, const PathStroke&) = default;
};

// None, or a solid colour.
using PathFill = std::optional<Color>;

// Node variants; the variant index of Node is the kind number.
namespace node {

struct FillRect {
  Rect rect;
  Color color;
  float radius = 0;  // in cell heights; 0 for square corners
  friend bool operator==(const FillRect&, const FillRect&) = default;
};

// Outline; its width is fixed by the renderers.
struct StrokeRect {
  Rect rect;
  Color color;
  float radius = 0;
  friend bool operator==(const StrokeRect&, const StrokeRect&) = default;
};

// One line of text. bold and italic ask the renderer to synthesise the style.
struct Text {
  std::string text;
  float x = 0, y = 0;  // top-left corner of the run, in cells
  Color color;
  float size = 1;  // relative to the normal cell text
  FontId font = 0;
  std::uint8_t bold = 0, italic = 0, underline = 0, dim = 0;
  friend bool operator==(const Text&, const Text&) = default;
};

struct Path {
  gfx::Path path;
  std::optional<PathStroke> stroke;
  PathFill fill;
  std::uint8_t even_odd = 0;  // 1: even-odd rule, 0: non-zero
  friend bool operator==(const Path&, const Path&) = default;
};

// The bitmap shares the caller's planes; equality looks at (id, version) only.
struct Image {
  Rect rect;
  bitmap::Bitmap bitmap;
  friend bool operator==(const Image& a, const Image& b) {
    return a.rect == b.rect && a.bitmap.id() == b.bitmap.id() && a.bitmap.version() == b.bitmap.version();
  }
};

struct Shadow {
  Rect rect;  // the shadow-casting rectangle
  Color color;
  float radius = 0;  // cell heights
  float blur = 0;
  float dx = 0, dy = 0;  // offset in cells
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

struct PushClip {
  Rect rect;
  friend bool operator==(const PushClip&, const PushClip&) = default;
};
struct PushClipPath {
  gfx::Path path;
  friend bool operator==(const PushClipPath&, const PushClipPath&) = default;
};
struct PopClip {
  friend bool operator==(const PopClip&, const PopClip&) = default;
};
struct PushTransform {
  Affine transform;
  friend bool operator==(const PushTransform&, const PushTransform&) = default;
};
struct PopTransform {
  friend bool operator==(const PopTransform&, const PopTransform&) = default;
};
struct PushOpacity {
  float alpha = 1;
  friend bool operator==(const PushOpacity&, const PushOpacity&) = default;
};
struct PopOpacity {
  friend bool operator==(const PopOpacity&, const PopOpacity&) = default;
};

}  // namespace node

using NodeVariant = std::variant<node::FillRect, node::StrokeRect, node::Text, node::Path, node::Image,
                                 node::Shadow, node::PushClip, node::PushClipPath, node::PopClip,
                                 node::PushTransform, node::PopTransform, node::PushOpacity, node::PopOpacity>;

// Kind numbers 0..5 draw, 6..12 are brackets.
enum class NodeKind : std::uint8_t {
  FillRect = 0,
  StrokeRect,
  Text,
  Path,
  Image,
  Shadow,
  PushClip,
  PushClipPath,
  PopClip,
  PushTransform,
  PopTransform,
  PushOpacity,
  PopOpacity,
};

struct Node : NodeVariant {
  using NodeVariant::NodeVariant;

  [[nodiscard]] NodeKind kind() const noexcept { return static_cast<NodeKind>(index()); }
  [[nodiscard]] const NodeVariant& as_variant() const noexcept { return *this; }

  // Same variant and every field equal under IEEE comparison (so a NaN field
  // makes a node unequal to itself); images compare by bitmap id and version.
  static bool eq(const Node& a, const Node& b) { return a.as_variant() == b.as_variant(); }
  friend bool operator==(const Node& a, const Node& b) { return eq(a, b); }
};

class Scene {
public:
  std::vector<Node> nodes;
  Color background;

  Scene() = default;
  explicit Scene(Color bg) : background(bg) {}

  void fill_rect(Rect rect, Color color) { push(node::FillRect{rect, color, 0}); }
  void fill_rounded_rect(Rect rect, Color color, float radius) { push(node::FillRect{rect, color, radius}); }
  void stroke_rect(Rect rect, Color color) { push(node::StrokeRect{rect, color, 0}); }
  void stroke_rounded_rect(Rect rect, Color color, float radius) { push(node::StrokeRect{rect, color, radius}); }

  void fill_path(gfx::Path path, Color color) { push(node::Path{std::move(path), std::nullopt, color, 0}); }
  void fill_path_even_odd(gfx::Path path, Color color) { push(node::Path{std::move(path), std::nullopt, color, 1}); }
  // Solid stroke with square caps.
  void stroke_path(gfx::Path path, float width, Color color) {
    push(node::Path{std::move(path), PathStroke{{}, color, width, 0, StrokeCap::Square}, std::nullopt, 0});
  }
  void stroke_path_styled(gfx::Path path, PathStroke stroke) {
    push(node::Path{std::move(path), std::move(stroke), std::nullopt, 0});
  }
  void fill_and_stroke_path(gfx::Path path, PathFill fill, PathStroke stroke) {
    push(node::Path{std::move(path), std::move(stroke), fill, 0});
  }
  void draw_path(gfx::Path path, PathFill fill, std::optional<PathStroke> stroke, bool even_odd) {
    push(node::Path{std::move(path), std::move(stroke), fill, static_cast<std::uint8_t>(even_odd ? 1 : 0)});
  }

  void image(Rect rect, bitmap::Bitmap bitmap) { push(node::Image{rect, std::move(bitmap)}); }
  void shadow(Rect rect, Color color, float radius, float blur, float dx, float dy) {
    push(node::Shadow{rect, color, radius, blur, dx, dy});
  }

  void push_clip(Rect rect) { push(node::PushClip{rect}); }
  void push_clip_path(gfx::Path path) { push(node::PushClipPath{std::move(path)}); }
  void pop_clip() { push(node::PopClip{}); }
  void push_transform(Affine affine) { push(node::PushTransform{affine}); }
  void pop_transform() { push(node::PopTransform{}); }
  void push_opacity(float alpha) { push(node::PushOpacity{alpha}); }
  void pop_opacity() { push(node::PopOpacity{}); }

  // Wraps the whole scene in a translation; nothing happens for an empty
  // scene or a zero offset.
  void translate(float dx, float dy);

  // Cuts the node list back to an earlier length (culling during lowering).
  void truncate(std::size_t len) {
    if (len < nodes.size()) nodes.resize(len);
  }

  // Equal node lists: same length and pairwise Node::eq.
  static bool nodes_equal(const std::vector<Node>& a, const std::vector<Node>& b) { return a == b; }

private:
  void push(Node n) { nodes.push_back(std::move(n)); }
};

using SceneHandle = std::shared_ptr<const Scene>;

}  // namespace gfx::scene
