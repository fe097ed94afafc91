/*
 * Checks how a list of scene nodes becomes draw items. Each test builds a scene, walks it with
 * resolve and looks at what the sink was given: the item with transform and opacity already worked
 * in, and the clip in force when it was drawn. Pushes and pops yield no items; they show only in
 * the items drawn while they are in force, so the order of the builder calls is part of each test.
 * Colours and sizes are chosen so that expected values can be worked out by hand.
 */
#include "gfx/scene/resolve.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace resolve_test {

using namespace gfx::scene;
using gfx::Affine;
using gfx::Path;

// Both parts are held by value, so a record stays valid after the walk that produced it has ended.
struct Recorded {
  DrawItem item;
  ClipEntry clip;
};

// Keeps the items in draw order, so tests can index them. The item arrives by non-const reference
// and is moved out; the clip is const and has to be copied.
struct Recorder final : DrawSink {
  std::vector<Recorded> items;
  void draw(DrawItem& item, const ClipEntry& clip) override { items.push_back({std::move(item), clip}); }
};

// Also the clip an item gets when no clip has been pushed.
const Rect viewport{0, 0, 100, 50};

std::vector<Recorded> run(const Scene& s) {
  Recorder r;
  resolve(s, viewport, 0.05f, r);
  // A member of a local is not moved implicitly on return, so without std::move the whole list
  // would be copied.
  return std::move(r.items);
}

// The stray pops come first, so a walk that let them remove its base entries would have no clip,
// transform or opacity left for the fill. The pushes after the fill must neither add items nor
// reach back to it: it keeps alpha 1, its own place and the whole viewport.
TEST(Resolve, UnmatchedPopsAreIgnoredAndUnclosedPushesDropped) {
  Scene s;
  s.pop_clip();
  s.pop_clip();
  s.pop_transform();
  s.pop_opacity();
  s.fill_rect({1, 2, 3, 4}, {1, 0, 0, 1});
  s.push_clip({0, 0, 5, 5});
  s.push_transform(Affine::translation(1, 1));
  s.push_opacity(0.5f);
  const auto items = run(s);
  ASSERT_EQ(items.size(), 1u);
  const auto& f = std::get<item::FillRect>(items[0].item);
  EXPECT_EQ(f.rect, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(f.color.a, 1.0f);
  EXPECT_EQ(items[0].clip.rect, viewport);
  EXPECT_TRUE(items[0].clip.masks.empty());
}

// Each layer is limited to 0..1 before it is multiplied in, not just the product: 0.5 and 2.0 give
// 0.5 × 1 = 0.5, where limiting the product alone would give 1. With no layers the factor is 1.
TEST(Resolve, OpacityMultipliesAndClamps) {
  struct Case {
    std::vector<float> layers;
    float want;
  };
  const Case cases[] = {{{0.5f, 0.5f}, 0.25f}, {{2.0f}, 1.0f}, {{-1.0f}, 0.0f}, {{0.5f, 2.0f}, 0.5f}, {{}, 1.0f}};
  for (const auto& c : cases) {
    Scene s;
    for (float a : c.layers) s.push_opacity(a);
    s.fill_rect({0, 0, 1, 1}, {1, 1, 1, 1});
    // This colour starts at alpha 0.5, so the layers must multiply it rather than replace it:
    // under 0.5 and 0.5 it ends at 0.5 × 0.25 = 0.125.
    s.stroke_rect({0, 0, 1, 1}, {1, 1, 1, 0.5f});
    // A picture has no colour to fade, so its item carries the factor in a field of its own.
    s.image({0, 0, 1, 1}, gfx::bitmap::Bitmap::from_rgba_vec(1, 1, {0, 0, 0, 255}, true).value());
    const auto items = run(s);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FLOAT_EQ(std::get<item::FillRect>(items[0].item).color.a, c.want);
    EXPECT_FLOAT_EQ(std::get<item::StrokeRect>(items[1].item).color.a, 0.5f * c.want);
    EXPECT_FLOAT_EQ(std::get<item::Image>(items[2].item).opacity, c.want);
  }
}

// With a as the alpha after opacity, dim text gets a × a × 0.55: for opacity 0.5 that is 0.25 ×
// 0.55 = 0.1375. Text that is not dim keeps plain a.
TEST(Resolve, DimTextSquaresItsAdjustedAlpha) {
  struct Case {
    float opacity;
    std::uint8_t dim;
    float want;
  };
  for (const Case c : {Case{1, 1, 0.55f}, Case{0.5f, 1, 0.1375f}, Case{0.5f, 0, 0.5f}}) {
    Scene s;
    s.push_opacity(c.opacity);
    s.nodes.emplace_back(node::Text{"ab", 1, 2, {1, 1, 1, 1}, 1, 0, 0, 0, 0, c.dim});
    const auto items = run(s);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FLOAT_EQ(std::get<item::Text>(items[0].item).color.a, c.want);
  }
}

// The test is on alpha times opacity: 0.5 × 0.005 = 0.0025 is dropped, 0.5 × 0.01 = 0.005 is kept.
// The last two cases pin the limit between 0.0039 and 0.0039215689, which is 1/255 as a float. A
// NaN alpha is dropped too, so the comparison must be written so that NaN fails it.
TEST(Resolve, FaintShadowsAreDropped) {
  struct Case {
    float alpha, opacity;
    bool emitted;
  };
  for (const Case c : {Case{0.5f, 0.005f, false}, Case{0.5f, 0.01f, true}, Case{NAN, 1, false},
                       Case{0.0039215689f, 1, true}, Case{0.0039f, 1, false}}) {
    Scene s;
    s.push_opacity(c.opacity);
    s.shadow({1, 1, 4, 2}, {0, 0, 0, c.alpha}, 0.5f, 1, 0, 0.25f);
    EXPECT_EQ(run(s).size(), c.emitted ? 1u : 0u) << c.alpha << " " << c.opacity;
  }
}

// The transform pushed last is applied first. The point (1, 1) is scaled to (2, 3) and then moved
// to (12, 3); the other order would give (22, 3).
TEST(Resolve, TransformsComposeInnerFirst) {
  Scene s;
  s.push_transform(Affine::translation(10, 0));
  s.push_transform(Affine::scale(2, 3));
  s.fill_rounded_rect({1, 1, 2, 1}, {1, 1, 1, 1}, 0.5f);
  s.nodes.emplace_back(node::Text{"x", 1, 1, {1, 1, 1, 1}, 1.5f, 0, 0, 0, 0, 0});
  s.pop_transform();
  // Takes the place of the popped scale, still under the translation: x from 1 to 3 becomes -1 to
  // -3, then 9 to 7, so the box starts at 7 with width 2.
  s.push_transform(Affine::scale(-1, 1));
  s.fill_rect({1, 1, 2, 1}, {1, 1, 1, 1});
  const auto items = run(s);
  ASSERT_EQ(items.size(), 3u);
  const auto& f = std::get<item::FillRect>(items[0].item);
  EXPECT_EQ(f.rect, (Rect{12, 3, 4, 3}));
  EXPECT_EQ(f.radius, 0.5f);  // radius is not transformed
  const auto& t = std::get<item::Text>(items[1].item);
  EXPECT_EQ(t.x, 12);
  EXPECT_EQ(t.y, 3);
  EXPECT_EQ(t.size, 1.5f);  // text keeps its size
  // A negative scale still gives a box of non-negative size.
  EXPECT_EQ(std::get<item::FillRect>(items[2].item).rect, (Rect{7, 1, 2, 1}));
}

// A turned rectangle is sent as a closed ring of its four corners, the first point repeated at the
// end, and its corner radius is not kept. This matrix takes (x, y) to (-y, x), so the corner (1,
// 2) lands on (-2, 1).
TEST(Resolve, RotatedRectanglesBecomePolygons) {
  Scene s;
  s.push_transform(Affine{0, 1, -1, 0, 0, 0});  // 90 degrees
  s.fill_rounded_rect({1, 2, 4, 1}, {0, 0, 1, 0.5f}, 0.3f);
  s.shadow({1, 2, 4, 1}, {0, 0, 0, 0.5f}, 0.3f, 2.0f, 0, 0);
  // The item holds the box around the turned corners: x from -3 to -2 and y from 1 to 5.
  s.stroke_rect({1, 2, 4, 1}, {1, 1, 1, 1});  // outlines stay outlines
  const auto items = run(s);
  ASSERT_EQ(items.size(), 3u);
  const auto& p = std::get<item::Polygons>(items[0].item);
  EXPECT_EQ(p.even_odd, 0);
  EXPECT_EQ(p.color.a, 0.5f);
  ASSERT_EQ(p.polygons.size(), 1u);
  const std::vector<gfx::Vec2> want = {{-2, 1}, {-2, 5}, {-3, 5}, {-3, 1}, {-2, 1}};
  EXPECT_EQ(p.polygons[0], want);
  // The shadow's rectangle grows by min(blur / 4, 1) = 0.5 before rotating.
  const auto& sh = std::get<item::Polygons>(items[1].item);
  const std::vector<gfx::Vec2> grown = {{-1.5f, 0.5f}, {-1.5f, 5.5f}, {-3.5f, 5.5f}, {-3.5f, 0.5f}, {-1.5f, 0.5f}};
  EXPECT_EQ(sh.polygons[0], grown);
  EXPECT_EQ(std::get<item::StrokeRect>(items[2].item).rect, (Rect{-3, 1, 1, 4}));
}

// The fill must come before the stroke, or it would cover the inner half of the line.
TEST(Resolve, FilledAndStrokedPathGivesFillThenStrokeAndRoundPens) {
  Scene s;
  PathStroke pen{{}, {1, 0, 0, 1}, 0.5f, 0, gfx::StrokeCap::Butt};
  // A circle of radius 4 cell widths is 2 cell heights tall on screen.
  s.fill_and_stroke_path(Path::ellipse(10, 10, 4, 2), Color{0, 1, 0, 1}, pen);
  const auto items = run(s);
  ASSERT_EQ(items.size(), 2u);
  const auto& fill = std::get<item::Polygons>(items[0].item);
  const auto& stroke = std::get<item::Polygons>(items[1].item);
  EXPECT_EQ(fill.color, (Color{0, 1, 0, 1}));
  EXPECT_EQ(stroke.color, (Color{1, 0, 0, 1}));
  // The outer edge of the stroke lies at 4.25 widths across and 2.125 heights
  // down: the same on-screen distance, since a height is two widths.
  float max_x = 0, max_y = 0;
  // Finds the stroke's farthest reach right of and below the centre (10, 10). The outline is made
  // of straight pieces, hence the tolerances in the checks.
  for (const auto& c : stroke.polygons)
    for (const auto& p : c) {
      max_x = std::fmax(max_x, p.x - 10);
      max_y = std::fmax(max_y, p.y - 10);
    }
  EXPECT_NEAR(max_x, 4.25f, 0.02f);
  EXPECT_NEAR(max_y, 2.125f, 0.01f);

  Scene none;
  // With neither fill nor stroke there is nothing to draw, so no item is sent.
  none.draw_path(Path::rect(0, 0, 1, 1), std::nullopt, std::nullopt, false);
  EXPECT_TRUE(run(none).empty());
}

// A clip is moved by the transform in force when it is pushed, then cut with the one below it: x
// 10..30 and 5..15 leave 10..15, y 10..30 and 0..40 leave 10..30.
TEST(Resolve, ClipRectsIntersectAndNeverGoNegative) {
  Scene s;
  s.push_clip({10, 10, 20, 20});
  s.push_transform(Affine::translation(5, 0));
  s.push_clip({0, 0, 10, 40});  // becomes (5, 0, 10, 40)
  s.fill_rect({0, 0, 1, 1}, {1, 1, 1, 1});
  // Lands at x 95 under the translation, so a plain subtraction of edges would give a width of 15
  // - 95 = -80. The size must be 0 instead, and the fill under it is still sent.
  s.push_clip({90, 90, 5, 5});  // outside
  s.fill_rect({0, 0, 1, 1}, {1, 1, 1, 1});
  s.pop_clip();
  s.pop_clip();
  // Both inner clips are popped, so the first one is back at its full size.
  s.fill_rect({0, 0, 1, 1}, {1, 1, 1, 1});
  const auto items = run(s);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].clip.rect, (Rect{10, 10, 5, 20}));
  EXPECT_EQ(items[1].clip.rect.w, 0.0f);
  EXPECT_EQ(items[1].clip.rect.h, 0.0f);
  EXPECT_EQ(items[2].clip.rect, (Rect{10, 10, 20, 20}));
}

// Each clip path adds a mask and also narrows the clip rectangle to its bounds: the ellipse spans
// 6..10 both ways, inside the rectangle's 2..12. pop_clip takes off one path along with its mask.
TEST(Resolve, ClipPathsStackTheirMasksAndBounds) {
  Scene s;
  s.push_clip_path(Path::rect(2, 2, 10, 10));
  s.push_clip_path(Path::ellipse(8, 8, 2, 2));
  s.fill_rect({0, 0, 1, 1}, {1, 1, 1, 1});
  s.pop_clip();
  s.fill_rect({0, 0, 1, 1}, {1, 1, 1, 1});
  s.pop_clip();
  s.push_clip_path(Path{});
  s.fill_rect({0, 0, 1, 1}, {1, 1, 1, 1});
  const auto items = run(s);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].clip.masks.size(), 2u);
  EXPECT_EQ(items[0].clip.rect, (Rect{6, 6, 4, 4}));
  ASSERT_EQ(items[1].clip.masks.size(), 1u);
  EXPECT_EQ(items[1].clip.masks[0], items[0].clip.masks[0]);  // shared, not rebuilt
  EXPECT_EQ(items[1].clip.rect, (Rect{2, 2, 10, 10}));
  // An empty clip path hides everything under it.
  EXPECT_EQ(items[2].clip.rect, (Rect{0, 0, 0, 0}));
}

// The scene leaves all its pushes open on purpose. If the second walk began with what the first
// left behind, the fill would land at (6, 6) with opacity 0.25 instead of (3, 3) with 0.5.
TEST(Resolve, KeptStacksAreResetForEachWalk) {
  Scene s;
  s.push_clip({1, 1, 2, 2});
  s.push_opacity(0.5f);
  s.push_transform(Affine::translation(3, 3));
  s.fill_rect({0, 0, 1, 1}, {1, 1, 1, 1});
  ResolveStacks stacks;
  for (int i = 0; i < 2; ++i) {
    Recorder r;
    resolve(s, viewport, 0.05f, r, stacks);
    ASSERT_EQ(r.items.size(), 1u);
    const auto& f = std::get<item::FillRect>(r.items[0].item);
    EXPECT_EQ(f.rect, (Rect{3, 3, 1, 1}));
    EXPECT_EQ(f.color.a, 0.5f);
  }
  // A reset leaves one base entry in each stack, not none.
  stacks.reset(viewport);
  EXPECT_EQ(stacks.clip.size(), 1u);
  EXPECT_EQ(stacks.transform.size(), 1u);
  EXPECT_EQ(stacks.opacity.size(), 1u);
}

}  // namespace resolve_test
