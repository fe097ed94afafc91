/*
 * Checks how the area to redraw is derived from two scenes, with results of none, full or one
 * rectangle in cells. Most tests build variants of one small page, wrap them in shared handles and
 * compare them through a helper that fixes the frame at 960 x 720 with u = 4. Through that path a
 * changed rectangle is grown by one cell on each side and cut to the viewport. The node
 * comparison, the rounding to pixels and the history of past frames are also called directly. The
 * text measurer is shared by the whole process, so a test that installs one affects those that run
 * after it.
 */
#include "gfx/window/damage.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "gfx/scene/text_services.hpp"

namespace damage_test {

using namespace gfx::scene;
using gfx::window::damage::Damage;
using gfx::window::damage::DamageHistory;
using gfx::window::damage::diff_nodes;
using gfx::window::damage::frame_damage;
using gfx::window::damage::FrameRecord;
using gfx::window::damage::pixel_bounds;

const Color white{1, 1, 1, 1};
const Color red{1, 0, 0, 1};
const Rect viewport{0, 0, 120, 45};  // 960 x 720 at u = 4

SceneHandle share(Scene s) { return std::make_shared<const Scene>(std::move(s)); }

// Stands for the frame already on screen: its scene together with the size and unit it was painted
// at.
FrameRecord record(SceneHandle s) { return {std::move(s), 960, 720, 4}; }

Damage damage(const SceneHandle& a, const SceneHandle& b) { return frame_damage(record(a), b, 960, 720, 4, viewport); }

// The first and last bars are the same on every page, so two pages differ only in the card. With
// the transform the card is drawn at x = 30 instead of 10.
Scene card_page(Color card, bool inside_transform) {
  Scene s(Color{0, 0, 0, 1});
  s.fill_rect({0, 0, 120, 3}, white);
  if (inside_transform) s.push_transform(gfx::Affine::translation(20, 0));
  s.fill_rect({10, 5, 4, 1}, card);
  if (inside_transform) s.pop_transform();
  s.fill_rect({0, 40, 120, 5}, white);
  return s;
}

TEST(Damage, FullWhenNothingToCompareOrFrameChanged) {
  const auto a = share(card_page(white, false));
  const auto same_nodes = share(card_page(white, false));
  EXPECT_EQ(frame_damage(std::nullopt, a, 960, 720, 4, viewport), Damage::full());
  // This and the next two lines change one of width, height and unit at a time; any one of them is
  // enough for a full redraw, although the nodes are equal.
  EXPECT_EQ(frame_damage(record(a), same_nodes, 961, 720, 4, viewport), Damage::full());
  EXPECT_EQ(frame_damage(record(a), same_nodes, 960, 721, 4, viewport), Damage::full());
  EXPECT_EQ(frame_damage(record(a), same_nodes, 960, 720, 5, viewport), Damage::full());
  Scene other_bg = card_page(white, false);
  other_bg.background.b = 0.5f;
  EXPECT_EQ(damage(a, share(other_bg)), Damage::full());
  Scene nan_bg = card_page(white, false);
  // NaN is not equal to itself, so even the same handle on both sides must give a full redraw.
  // Passing one handle twice is therefore no shortcut past the background comparison.
  nan_bg.background.a = std::numeric_limits<float>::quiet_NaN();
  const auto nan_handle = share(nan_bg);
  EXPECT_EQ(damage(nan_handle, nan_handle), Damage::full());
  // Identical nodes in another scene object: nothing to redraw.
  EXPECT_EQ(damage(a, same_nodes), Damage::none());
  EXPECT_EQ(damage(a, a), Damage::none());
}

TEST(Damage, ChangedRectIsPaddedAndFollowsTransforms) {
  struct Case {
    bool transform;
    Rect want;
  };
  // The card {10, 5, 4, 1} grows by one cell on each side to {9, 4, 6, 3}; the translation by 20
  // moves that to x = 29.
  for (const Case c : {Case{false, {9, 4, 6, 3}}, Case{true, {29, 4, 6, 3}}}) {
    const auto a = share(card_page(white, c.transform));
    const auto b = share(card_page(red, c.transform));
    EXPECT_EQ(damage(a, b), Damage::of(c.want)) << c.transform;
  }
}

TEST(Damage, NodesWithoutBoundsOrChangedBracketsGiveFull) {
  // Both image scenes share this bitmap, so they differ only in the destination rectangle.
  auto bmp = gfx::bitmap::Bitmap::from_rgba_vec(1, 1, {1, 2, 3, 255}, true).value();
  auto with = [&](auto add) {
    Scene s = card_page(white, false);
    add(s);
    return share(std::move(s));
  };
  struct Case {
    const char* what;
    SceneHandle a, b;
  };
  const Case cases[] = {
      {"path", with([](Scene& s) { s.fill_path(gfx::Path::rect(0, 0, 1, 1), white); }),
       with([](Scene& s) { s.fill_path(gfx::Path::rect(0, 0, 2, 1), white); })},
      {"image", with([&](Scene& s) { s.image({0, 0, 1, 1}, bmp); }),
       with([&](Scene& s) { s.image({0, 0, 2, 1}, bmp); })},
      {"clip", with([](Scene& s) { s.push_clip({0, 0, 5, 5}); }),
       with([](Scene& s) { s.push_clip({0, 0, 6, 5}); })},
      {"opacity", with([](Scene& s) { s.push_opacity(0.5f); }), with([](Scene& s) { s.push_opacity(0.6f); })},
      {"transform", with([](Scene& s) { s.push_transform(gfx::Affine::translation(1, 0)); }),
       with([](Scene& s) { s.push_transform(gfx::Affine::translation(2, 0)); })},
      {"appended path", share(card_page(white, false)),
       with([](Scene& s) { s.fill_path(gfx::Path::rect(0, 0, 1, 1), white); })},
  };
  // The appended path shows that a single added node without bounds is enough, even when all the
  // nodes before it match.
  for (const auto& c : cases) EXPECT_EQ(damage(c.a, c.b), Damage::full()) << c.what;
}

TEST(Damage, DifferentLengthsUniteTheChangedRanges) {
  const auto base = share(card_page(white, false));
  {
    Scene s = card_page(white, false);
    // Appended at the end, so the shared nodes match and {50, 20, 2, 2} alone is padded to {49,
    // 19, 4, 4}.
    s.fill_rect({50, 20, 2, 2}, red);
    EXPECT_EQ(damage(base, share(std::move(s))), Damage::of({49, 19, 4, 4}));
  }
  {
    // Inserted in the middle: only the new node is damaged.
    Scene s(Color{0, 0, 0, 1});
    s.fill_rect({0, 0, 120, 3}, white);
    s.fill_rect({10, 5, 4, 1}, white);
    s.fill_rect({60, 30, 1, 1}, red);
    s.fill_rect({0, 40, 120, 5}, white);
    EXPECT_EQ(damage(base, share(std::move(s))), Damage::of({59, 29, 3, 3}));
  }
  {
    // Removing the middle card damages where it was.
    Scene s(Color{0, 0, 0, 1});
    s.fill_rect({0, 0, 120, 3}, white);
    s.fill_rect({0, 40, 120, 5}, white);
    EXPECT_EQ(damage(base, share(std::move(s))), Damage::of({9, 4, 6, 3}));
  }
  {
    // A list that grows inside a transform is damaged where it is drawn.
    const auto a = share(card_page(white, true));
    Scene s(Color{0, 0, 0, 1});
    s.fill_rect({0, 0, 120, 3}, white);
    s.push_transform(gfx::Affine::translation(20, 0));
    s.fill_rect({10, 5, 4, 1}, white);
    // Drawn at x = 10 + 20 = 30, so the padded damage is {29, 6, 6, 3}. The pop and the last bar
    // that follow it are unchanged and add nothing.
    s.fill_rect({10, 7, 4, 1}, red);
    s.pop_transform();
    s.fill_rect({0, 40, 120, 5}, white);
    EXPECT_EQ(damage(a, share(std::move(s))), Damage::of({29, 6, 6, 3}));
  }
}

TEST(Damage, DifferencesOutsideTheViewportAreClippedAway) {
  Scene a = card_page(white, false), b = card_page(white, false);
  a.fill_rect({200, 100, 3, 3}, white);
  b.fill_rect({200, 100, 3, 3}, red);
  // The change lies wholly outside, and the result is none rather than a rectangle of no size.
  EXPECT_EQ(damage(share(a), share(b)), Damage::none());
  // A change at the edge is cut to the viewport.
  Scene c = card_page(white, false), d = card_page(white, false);
  c.fill_rect({118, 44, 5, 5}, white);
  d.fill_rect({118, 44, 5, 5}, red);
  // Padding gives {117, 43, 7, 7}, which reaches 124 and 50; cut at 120 and 45, that leaves 3 by
  // 2.
  EXPECT_EQ(damage(share(c), share(d)), Damage::of({117, 43, 3, 2}));
}

TEST(Damage, ShadowBoundsIncludeBlurAndOffset) {
  Scene a(Color{0, 0, 0, 1}), b(Color{0, 0, 0, 1});
  a.shadow({10, 10, 4, 2}, {0, 0, 0, 0.5f}, 0.5f, 1.0f, 0.5f, 0.25f);
  b.shadow({10, 10, 4, 2}, {0, 0, 0, 0.6f}, 0.5f, 1.0f, 0.5f, 0.25f);
  // The offset moves the box to (10.5, 10.25), and the blur of 1 widens it on each side: 4 + 2 = 6
  // by 2 + 2 = 4. Called directly, diff_nodes adds no cell of padding.
  EXPECT_EQ(diff_nodes(a.nodes, b.nodes), Damage::of({9.5f, 9.25f, 6, 4}));
}

TEST(Damage, TextRunsAreMeasuredThroughTheFontServices) {
  Scene a(Color{0, 0, 0, 1}), b(Color{0, 0, 0, 1});
  a.nodes.emplace_back(node::Text{"abcd", 2, 3, white, 3, 0, 0, 0, 0, 0});
  b.nodes.emplace_back(node::Text{"abcd", 2, 3, red, 3, 0, 0, 0, 0, 0});
  // Without a measurer the extent of a run is unknown: redraw everything.
  if (!text_services().run_width) {
    EXPECT_EQ(diff_nodes(a.nodes, b.nodes), Damage::full());
  }
  TextServices fonts;
  fonts.run_width = [](std::string_view t, gfx::font::FontId) { return static_cast<float>(t.size()); };
  install_text_services(std::move(fonts));
  // Size 3 covers three rows and three times the width.
  EXPECT_EQ(diff_nodes(a.nodes, b.nodes), Damage::of({2, 3, 12, 3}));
}

TEST(Damage, PixelBoundsRoundOutwardAndClampToTheFrame) {
  // A cell is 8 by 16 pixels: 9.5 * 8 = 76, 4.25 * 16 = 68, 15.5 * 8 = 124 and 7.25 * 16 = 116, in
  // the order left, top, right, bottom.
  EXPECT_EQ(pixel_bounds({9.5f, 4.25f, 6, 3}, 4, 960, 720), (gfx::window::damage::PixelBox{76, 68, 124, 116}));
  // The NaN turns both top and bottom into 0, so the box is empty in height while its width is
  // clamped to the frame.
  EXPECT_EQ(pixel_bounds({-1, std::numeric_limits<float>::quiet_NaN(), 500, 2}, 4, 960, 720),
            (gfx::window::damage::PixelBox{0, 0, 960, 0}));
  // 119.9 * 8 = 959.2 rounds down to 959 and 44.9 * 16 = 718.4 to 718; the far edges stop at the
  // frame.
  EXPECT_EQ(pixel_bounds({119.9f, 44.9f, 1, 1}, 4, 960, 720), (gfx::window::damage::PixelBox{959, 718, 960, 720}));
}

TEST(Damage, HistorySinceAFrame) {
  DamageHistory h;
  // Twelve frames go in and the last eight stay, 5 to 12. Each has its own x, so a union shows
  // which frames it took in.
  for (std::uint64_t f = 1; f <= 12; ++f) h.record(f, {static_cast<float>(f), 0, 1, 1});
  ASSERT_EQ(h.entries().size(), 8u);
  EXPECT_EQ(h.entries().front().frame, 5u);
  EXPECT_EQ(h.since(11), Damage::of({12, 0, 1, 1}));
  EXPECT_EQ(h.since(12), Damage::none());
  // Frame 4 would be needed and is gone, so the damage since 3 is unknown and everything is
  // redrawn.
  EXPECT_EQ(h.since(3), Damage::full());
  // Frames 5 to 12 are all still held, and their union runs from x = 5 to 13.
  EXPECT_EQ(h.since(4), Damage::of({5, 0, 8, 1}));
  h.clear();
  // A cleared history reports none, not full, even for frame 0.
  EXPECT_EQ(h.since(0), Damage::none());
}

}  // namespace damage_test
