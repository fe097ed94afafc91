/*
 * Checks the scene as a plain list of nodes: what the builder calls append, how a whole scene is
 * shifted, and when nodes and lists count as equal. Nothing is resolved or painted here; the tests
 * read the nodes straight from the list, so the order of the builder calls fixes the indices they
 * use. The equality tests change one thing at a time, so a field left out of the comparison shows
 * up as a failure. Colour blending and conversion to bytes are checked at the end.
 */
#include "gfx/scene/scene.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace scene_test {

using namespace gfx::scene;
using gfx::Path;

// Four luma bytes and one chroma pair, as 2 × 2 NV12 needs. Each call makes a bitmap with an
// identity of its own, so two results never compare equal as images.
gfx::bitmap::Bitmap tiny_nv12() {
  using gfx::bitmap::make_shared_bytes;
  return gfx::bitmap::Bitmap::from_nv12(2, 2, make_shared_bytes({16, 16, 16, 16}), make_shared_bytes({128, 128}))
      .value();
}

// Rounded and plain rectangles share a kind and differ in radius alone; likewise the two fill
// rules share the path kind.
TEST(Scene, BuildersAppendOneNodeOfTheirKind) {
  Scene s;
  const Rect r{1, 2, 3, 4};
  const Color c{1, 0, 0, 1};
  s.fill_rect(r, c);
  s.fill_rounded_rect(r, c, 0.5f);
  s.stroke_rect(r, c);
  s.stroke_rounded_rect(r, c, 0.25f);
  s.fill_path(Path::rect(0, 0, 1, 1), c);
  s.fill_path_even_odd(Path::rect(0, 0, 1, 1), c);
  s.stroke_path(Path::rect(0, 0, 1, 1), 0.5f, c);
  s.image(r, tiny_nv12());
  s.shadow(r, c, 0.5f, 2.0f, 0.1f, 0.2f);
  s.push_clip(r);
  s.push_clip_path(Path::circle(1, 1, 1));
  s.pop_clip();
  s.push_transform(gfx::Affine::scale(2, 2));
  s.pop_transform();
  s.push_opacity(0.5f);
  s.pop_opacity();
  // One entry for each builder call above, in the same order. A new call needs its entry here, and
  // one put in the middle also shifts the indices used further down.
  const NodeKind kinds[] = {NodeKind::FillRect,  NodeKind::FillRect,     NodeKind::StrokeRect,
                            NodeKind::StrokeRect, NodeKind::Path,        NodeKind::Path,
                            NodeKind::Path,       NodeKind::Image,       NodeKind::Shadow,
                            NodeKind::PushClip,   NodeKind::PushClipPath, NodeKind::PopClip,
                            NodeKind::PushTransform, NodeKind::PopTransform, NodeKind::PushOpacity,
                            NodeKind::PopOpacity};
  // Must stop the test on a mismatch, since the loop indexes kinds by the scene's length.
  ASSERT_EQ(s.nodes.size(), std::size(kinds));
  for (std::size_t i = 0; i < s.nodes.size(); ++i) EXPECT_EQ(s.nodes[i].kind(), kinds[i]) << i;

  EXPECT_EQ(std::get<node::FillRect>(s.nodes[0]).radius, 0.0f);
  const auto& fill = std::get<node::Path>(s.nodes[4]);
  EXPECT_FALSE(fill.stroke);
  EXPECT_EQ(fill.fill, c);
  EXPECT_EQ(fill.even_odd, 0);
  EXPECT_EQ(std::get<node::Path>(s.nodes[5]).even_odd, 1);
  // stroke_path leaves the fill unset and supplies a square cap and no dashes.
  const auto& stroke = std::get<node::Path>(s.nodes[6]);
  ASSERT_TRUE(stroke.stroke);
  EXPECT_EQ(stroke.stroke->cap, gfx::StrokeCap::Square);
  EXPECT_EQ(stroke.stroke->width, 0.5f);
  EXPECT_TRUE(stroke.stroke->dash.empty());
  EXPECT_FALSE(stroke.fill);
  const auto& sh = std::get<node::Shadow>(s.nodes[8]);
  EXPECT_EQ(sh.blur, 2.0f);
  EXPECT_EQ(sh.dx, 0.1f);
  EXPECT_EQ(sh.dy, 0.2f);
}

// The shift is made by putting one push before the nodes and one pop after them, so the nodes
// themselves stay as they were. An empty scene or a zero offset gets no such pair.
TEST(Scene, TranslateWrapsNonEmptyScenesOnly) {
  Scene empty;
  empty.translate(3, 4);
  EXPECT_TRUE(empty.nodes.empty());

  Scene s;
  s.fill_rect({0, 0, 1, 1}, {1, 1, 1, 1});
  s.fill_rect({1, 0, 1, 1}, {1, 1, 1, 1});
  const auto before = s.nodes;
  s.translate(0, 0);
  EXPECT_EQ(s.nodes, before);
  s.translate(3, -4);
  ASSERT_EQ(s.nodes.size(), 4u);
  // The last two numbers of the matrix are the offset. The old nodes follow one index later than
  // before.
  EXPECT_EQ(std::get<node::PushTransform>(s.nodes[0]).transform, (gfx::Affine{1, 0, 0, 1, 3, -4}));
  EXPECT_EQ(s.nodes[1], before[0]);
  EXPECT_EQ(s.nodes[2], before[1]);
  EXPECT_EQ(s.nodes[3].kind(), NodeKind::PopTransform);
}

// Floats are compared with ==, not by their bytes: -0.0 equals 0.0, and a node holding a NaN is
// not equal even to itself.
TEST(Scene, NodeEqualityIsFieldwiseIeee) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Node a = node::FillRect{{0, 0, 1, 1}, {1, 0, 0, 1}, 0};
  const Node neg_zero = node::FillRect{{-0.0f, 0, 1, 1}, {1, 0, 0, 1}, -0.0f};
  const Node with_nan = node::FillRect{{nan, 0, 1, 1}, {1, 0, 0, 1}, 0};
  EXPECT_TRUE(Node::eq(a, neg_zero));
  EXPECT_FALSE(Node::eq(with_nan, with_nan));
  // Same fields, other variant.
  EXPECT_FALSE(Node::eq(a, Node(node::StrokeRect{{0, 0, 1, 1}, {1, 0, 0, 1}, 0})));

  PathStroke pen{{1, 2}, {0, 0, 1, 1}, 0.5f, 0, gfx::StrokeCap::Butt};
  const node::Path base{Path::circle(2, 2, 1), pen, std::nullopt, 0};
  auto dash = base;
  // The dash list keeps its length, so the difference is found only by comparing the entries.
  dash.stroke->dash[1] = 3;
  auto cap = base;
  cap.stroke->cap = gfx::StrokeCap::Round;
  auto rule = base;
  rule.even_odd = 1;
  auto fill = base;
  fill.fill = Color{0, 0, 0, 1};
  for (const auto* other : {&dash, &cap, &rule, &fill}) EXPECT_FALSE(Node::eq(Node(base), Node(*other)));
  EXPECT_TRUE(Node::eq(Node(base), Node(node::Path(base))));

  Node t1 = node::Text{"hi", 1, 2, {1, 1, 1, 1}, 1, 0, 0, 0, 0, 0};
  // Differs from t1 in the last field alone, the dim flag.
  Node t2 = node::Text{"hi", 1, 2, {1, 1, 1, 1}, 1, 0, 0, 0, 0, 1};
  EXPECT_FALSE(Node::eq(t1, t2));
  EXPECT_TRUE(Node::eq(Node(node::PopClip{}), Node(node::PopClip{})));
  // Neither node has fields, so the kind alone must tell them apart.
  EXPECT_FALSE(Node::eq(Node(node::PopClip{}), Node(node::PopOpacity{})));
}

// Pixels are not compared. A copy equals its source until the planes of one are replaced.
TEST(Scene, ImageNodesCompareByBitmapIdentityAndVersion) {
  using gfx::bitmap::make_shared_bytes;
  auto frame = tiny_nv12();
  // The node holds its own copy of the bitmap, which keeps the old version when frame is changed
  // below.
  const Node before = node::Image{{0, 0, 4, 2}, frame};
  // A clone with other planes but the same id and version still compares equal.
  auto clone = frame;
  const Node same = node::Image{{0, 0, 4, 2}, clone};
  EXPECT_TRUE(Node::eq(before, same));
  ASSERT_TRUE(frame.replace_nv12(make_shared_bytes({235, 235, 235, 235}), make_shared_bytes({128, 128})));
  EXPECT_FALSE(Node::eq(before, Node(node::Image{{0, 0, 4, 2}, frame})));
  // Another bitmap with the same pixels is another image.
  EXPECT_FALSE(Node::eq(before, Node(node::Image{{0, 0, 4, 2}, tiny_nv12()})));
}

TEST(Scene, NodeListsEqualOnlyWithSameLength) {
  Scene a, b;
  a.fill_rect({0, 0, 1, 1}, {1, 1, 1, 1});
  b.fill_rect({0, 0, 1, 1}, {1, 1, 1, 1});
  EXPECT_TRUE(Scene::nodes_equal(a.nodes, b.nodes));
  // The first nodes still match, so only the length can make the lists differ.
  b.pop_clip();
  EXPECT_FALSE(Scene::nodes_equal(a.nodes, b.nodes));
  b.truncate(1);
  EXPECT_TRUE(Scene::nodes_equal(a.nodes, b.nodes));
}

// Blending red at 0.25 over opaque blue gives 0.25 red and 0.75 blue. An alpha of 2 acts as 1;
// unlimited, it would give channels of 2.
TEST(Scene, ColorHelpers) {
  const Color c = Color::over({1, 0, 0, 0.25f}, {0, 0, 1, 1});
  EXPECT_EQ(c, (Color{0.25f, 0, 0.75f, 1}));
  EXPECT_EQ(Color::over({1, 1, 1, 2}, {0, 0, 0, 1}), (Color{1, 1, 1, 1}));
  // Channels are limited to 0..1 and the fraction is cut off, not rounded: 0.5 × 255 = 127.5
  // becomes 127. The fourth byte is 0 although alpha is 1.
  EXPECT_EQ((Color{1.5f, -1, 0.5f, 1}.to_bytes()), (std::array<std::uint8_t, 4>{255, 0, 127, 0}));
}

}  // namespace scene_test
