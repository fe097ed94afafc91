#include "gfx/bands.hpp"

#include <sched.h>

#include <cstdint>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/bitmap.hpp"
#include "gfx/path.hpp"
#include "gfx/scene/scene.hpp"

namespace gfx::image::bands {
namespace bands_test {

std::vector<std::pair<int, int>> rows_of(const std::vector<BandSpec>& plan) {
  std::vector<std::pair<int, int>> r;
  for (const BandSpec& b : plan) r.emplace_back(b.first_row, b.end_row);
  return r;
}

TEST(BandPlan, SmallFramesStayOnOneBand) {
  // 1280 × 720: 921,600 pixels, p = 1: the calling thread alone.
  auto one = plan_bands(1280, 720, 4, {0, 0, 160, 45}, 64);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (BandSpec{0, 720, {0, 0, 160, 45}}));
  // A zero-height damage gives one band whose rectangle paints nothing.
  auto flat = plan_bands(3840, 2160, 4, {0, 10, 480, 0}, 64);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].rect.h, 0.0f);
}

TEST(BandPlan, BandCountFollowsPixelsAndProcessors) {
  // 3840 × 2160 at 100 %: 8,294,400 pixels, p = 15.
  const Rect full{0, 0, 480, 135};
  EXPECT_EQ(plan_bands(3840, 2160, 4, full, 64).size(), 15u);
  EXPECT_EQ(plan_bands(3840, 2160, 4, full, 6).size(), 6u);
  EXPECT_EQ(plan_bands(3840, 2160, 4, full, 1).size(), 1u);
  EXPECT_EQ(plan_bands(3840, 2160, 4, full, 0).size(), 1u);
  // Never more than 16, however large the frame.
  EXPECT_EQ(plan_bands(16384, 8192, 4, {0, 0, 2048, 512}, 64).size(), 16u);
}

TEST(BandPlan, RowsSplitEvenlyLastShorter) {
  // 100 damaged rows of 16,000 pixels: p = 3, k = 3: 34, 34 and 32 rows.
  const Rect damage{0, 2, 2000, 6.25f};  // rows 32 .. 132 at u = 4
  auto plan = plan_bands(16000, 400, 4, damage, 3);
  EXPECT_EQ(rows_of(plan), (std::vector<std::pair<int, int>>{{32, 66}, {66, 100}, {100, 132}}));
  // A middle band resolves one pixel row into each neighbour, the outer ones
  // stop at the damage.
  EXPECT_FLOAT_EQ(plan[0].rect.y, 2.0f);
  EXPECT_FLOAT_EQ(plan[0].rect.y + plan[0].rect.h, 67.0f / 16.0f);
  EXPECT_FLOAT_EQ(plan[1].rect.y, 65.0f / 16.0f);
  EXPECT_FLOAT_EQ(plan[1].rect.y + plan[1].rect.h, 101.0f / 16.0f);
  EXPECT_FLOAT_EQ(plan[2].rect.y, 99.0f / 16.0f);
  EXPECT_FLOAT_EQ(plan[2].rect.y + plan[2].rect.h, 8.25f);
  for (const BandSpec& b : plan) {
    EXPECT_EQ(b.rect.x, 0.0f);
    EXPECT_EQ(b.rect.w, 2000.0f);
  }
}

TEST(BandPlan, DamageRowsClampToTheFrame) {
  auto plan = plan_bands(16000, 100, 4, {0, -3, 2000, 400}, 4);
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan.front().first_row, 0);
  EXPECT_EQ(plan.back().end_row, 100);
}

// A scene with every kind of item that a band cuts through: paths (filled,
// stroked, dashed), clip paths, transforms, opacity, rounded boxes, shadows
// and an image.
scene::Scene busy_scene() {
  scene::Scene s({0.1f, 0.1f, 0.12f, 1});
  s.fill_rect({2, 1, 60, 40}, {0.2f, 0.3f, 0.4f, 1});
  s.shadow({10, 5, 40, 20}, {0, 0, 0, 0.6f}, 1.5f, 2, 0.5f, 0.5f);
  s.fill_rounded_rect({10, 5, 40, 20}, {0.9f, 0.9f, 0.95f, 0.85f}, 2);
  s.stroke_rounded_rect({10, 5, 40, 20}, {0.3f, 0.3f, 0.3f, 1}, 2);
  s.push_clip_path(Path::circle(30, 15, 14));
  s.fill_path(Path::ellipse(30, 15, 20, 9), {1, 0.5f, 0, 0.7f});
  s.push_clip_path(Path::rect(20, 0, 40, 45));
  s.fill_path_even_odd(Path::circle(35, 20, 9).move_to(35, 14).line_to(41, 26).line_to(29, 26).close(),
                       {0.1f, 0.8f, 0.3f, 0.9f});
  s.pop_clip();
  s.pop_clip();
  s.push_transform({0.8f, 0.3f, -0.3f, 0.8f, 12, 4});
  s.push_opacity(0.7f);
  s.stroke_path_styled(Path::rounded_rect(0, 0, 30, 12, 3, 3),
                       scene::PathStroke{{3, 1.5f}, {1, 1, 0, 1}, 0.8f, 0.5f, StrokeCap::Round});
  s.fill_rect({5, 5, 10, 3}, {0, 0, 1, 1});
  s.pop_opacity();
  s.pop_transform();
  s.stroke_path(Path{}.move_to(4, 30).cubic_to(20, 50, 40, 10, 58, 32), 0.6f, {1, 0.2f, 0.6f, 1});
  std::vector<std::uint8_t> px(16 * 16 * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 37 + (i >> 6));
  s.image({40, 25, 12, 9}, *bitmap::Bitmap::from_rgba_vec(16, 16, std::move(px), false));
  return s;
}

TEST(BandPlan, ProcessorsAreThoseTheProcessMayRunOn) {
  // A thread pinned to one CPU (as a pinned process is) counts one.
  unsigned seen = 0;
  std::thread([&] {
    cpu_set_t all, one;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &one);
        break;
      }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    seen = available_processors();
  }).join();
  EXPECT_EQ(seen, 1u);
}

TEST(PaintScene, BandsGiveTheSameBytesAsOneThread) {
  // 1536 × 1408 at zoom step 6: 2,162,688 pixels, p = 4.
  constexpr std::int32_t w = 1536;
  constexpr std::int32_t h = 1408;
  constexpr std::uint32_t u = 6;
  const scene::Scene s = busy_scene();
  const Rect rects[] = {
      {0, 0, static_cast<float>(w) / 12, static_cast<float>(h) / 24},  // the whole frame
      {7.3f, 3.1f, 81.4f, 50.2f},                                      // a damaged region
  };
  for (const Rect& damage : rects) {
    ASSERT_GE(plan_bands(w, h, u, damage, 16).size(), 3u);
    std::vector<std::uint32_t> single(static_cast<std::size_t>(w * h), 0x123456u);
    std::vector<std::uint32_t> banded = single;
    std::vector<std::uint32_t> three = single;
    paint_scene(s, single, w, h, u, damage, 1);
    paint_scene(s, banded, w, h, u, damage, 16);
    paint_scene(s, three, w, h, u, damage, 3);
    EXPECT_NE(single, std::vector<std::uint32_t>(single.size(), 0x123456u));
    EXPECT_TRUE(single == banded) << "16 bands differ from one";
    EXPECT_TRUE(single == three) << "3 bands differ from one";
  }
}

TEST(PaintScene, NothingOutsideTheDamageOrForEmptyDamage) {
  constexpr std::int32_t w = 256;
  constexpr std::int32_t h = 256;
  const scene::Scene s = busy_scene();
  const std::vector<std::uint32_t> blank(static_cast<std::size_t>(w * h), 0u);
  std::vector<std::uint32_t> px = blank;
  paint_scene(s, px, w, h, 4, {4, 2, 0, 10}, 16);
  paint_scene(s, px, w, h, 4, {4, 2, 10, 0}, 16);
  EXPECT_EQ(px, blank);
  paint_scene(s, px, w, h, 4, {5, 3, 10, 4}, 16);  // pixels 40..120 across, 48..112 down
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      if (x < 40 || x >= 120 || y < 48 || y >= 112) {
        ASSERT_EQ(px[static_cast<std::size_t>(y * w + x)], 0u) << x << "," << y;
      }
    }
  }
  // A negative height or a short buffer never writes out of bounds.
  paint_scene(s, px, w, -5, 4, {0, 0, 32, 16}, 16);
  scene::Scene top({0, 0, 0, 1});
  top.fill_rect({0, 0, 32, 16}, {1, 1, 1, 1});
  std::vector<std::uint32_t> short_buf(static_cast<std::size_t>(w * 10), 0u);
  paint_scene(top, short_buf, w, h, 4, {0, 0, 32, 16}, 16);
  EXPECT_NE(short_buf, std::vector<std::uint32_t>(short_buf.size(), 0u));
}

TEST(PaintScene, ClipPathMaskFollowsTheClipRectangleOfEachItem) {
  // The first item under the clip path sits inside a small nested clip
  // rectangle; the second, outside it, must still fill the whole clip path.
  scene::Scene s({0, 0, 0, 1});
  s.push_clip_path(Path::rect(0, 0, 8, 4));
  s.push_clip({0, 0, 1, 1});
  s.fill_rect({0, 0, 1, 1}, {1, 0, 0, 1});
  s.pop_clip();
  s.fill_rect({2, 2, 20, 20}, {0, 1, 0, 1});
  s.pop_clip();
  std::vector<std::uint32_t> px = render_scene_to_pixels(s, 128, 128);
  EXPECT_EQ(px[4 * 128 + 4], 0xFF0000u);
  EXPECT_EQ(px[40 * 128 + 40], 0x00FF00u);  // (5, 2.5) units: in the clip path, outside the small rect
  EXPECT_EQ(px[63 * 128 + 63], 0x00FF00u);
  EXPECT_EQ(px[64 * 128 + 40], 0u);  // below the clip path
}

bitmap::Bitmap opaque_image(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i * 29 + 3);
  return *bitmap::Bitmap::from_rgba_vec(w, h, std::move(px), true);
}

TEST(PaintScene, TheCoverIsTheLargestOpaqueImageAtTheTopLevel) {
  const auto small = opaque_image(4, 4), large = opaque_image(8, 8);
  const auto clear = *bitmap::Bitmap::from_rgba_vec(2, 2, std::vector<std::uint8_t>(16, 200), false);
  scene::Scene s({0, 0, 0, 1});
  s.image({1, 1, 2, 1}, small);
  s.image({2.3f, 1.6f, 10, 5}, large);  // at u = 4: x 18.4 .. 98.4, y 25.6 .. 105.6
  s.push_opacity(0.99f);
  s.image({0, 0, 40, 20}, large);
  s.pop_opacity();
  s.push_clip({0, 0, 40, 20});
  s.image({0, 0, 40, 20}, large);
  s.pop_clip();
  s.push_transform({1, 0, 0, 1, 0, 0});
  s.image({0, 0, 40, 20}, large);
  s.pop_transform();
  s.image({0, 0, 40, 20}, clear);
  const auto cover = find_cover(s, 4);
  ASSERT_TRUE(cover.has_value());
  EXPECT_EQ(cover->bitmap, &std::get<scene::node::Image>(s.nodes[1].as_variant()).bitmap);
  // The rows and columns whose centres lie in the image.
  EXPECT_EQ(std::tie(cover->pixels.x0, cover->pixels.y0, cover->pixels.x1, cover->pixels.y1),
            std::make_tuple(18, 26, 98, 106));
  EXPECT_FALSE(find_cover(scene::Scene({0, 0, 0, 1}), 4).has_value());
}

TEST(PaintScene, BackdropsUnderACoveringImageAreLeftOutWithTheSamePixels) {
  // A video over its black backdrop, a translucent panel crossing its edge,
  // a rounded box and text under it, and a bar drawn over it afterwards: the
  // painter skips the backdrops' covered pixels and the frame is the same.
  constexpr std::int32_t w = 200, h = 120;
  scene::Scene s({0.1f, 0.1f, 0.1f, 1});
  s.fill_rect({0, 0, 25, 7.5f}, {0, 0, 0, 1});
  s.fill_rect({1.3f, 0.4f, 12, 3}, {0.9f, 0.2f, 0.1f, 0.5f});
  s.fill_rounded_rect({3, 2, 6, 3}, {0.2f, 0.8f, 0.3f, 1}, 0.5f);
  s.image({2.55f, 1.1f, 19.3f, 5.2f}, opaque_image(40, 24));
  s.fill_rect({4, 5, 10, 0.7f}, {1, 1, 1, 0.6f});
  const Rect full{0, 0, 25, 7.5f}, part{3.4f, 0.9f, 11.2f, 4.3f};
  for (const Rect& damage : {full, part}) {
    std::vector<std::uint32_t> want(static_cast<std::size_t>(w * h), 0x123456u);
    paint_band(s, PixelBand{want, w, 0, h}, 4, damage, nullptr);
    for (unsigned processors : {1u, 3u}) {
      std::vector<std::uint32_t> got(static_cast<std::size_t>(w * h), 0x123456u);
      paint_scene(s, got, w, h, 4, damage, processors);
      EXPECT_TRUE(got == want) << damage.w << " " << processors;
    }
  }
}

TEST(RenderScene, WholeSceneEntryPoints) {
  scene::Scene s({1.5f, 0.5f, -1, 1});
  s.fill_rect({1, 1, 2, 1}, {0, 0, 1, 1});  // pixels 8..24 across, 16..32 down
  std::vector<std::uint32_t> px = render_scene_to_pixels(s, 40, 40);
  ASSERT_EQ(px.size(), 1600u);
  EXPECT_EQ(px[0], 0xFF7F00u);  // background packed: 255 above 1, trunc(0.5 × 255), 0 below 0
  EXPECT_EQ(px[20 * 40 + 10], 0x0000FFu);
  EXPECT_EQ(px[20 * 40 + 30], 0xFF7F00u);

  // Scaled: u = 8 doubles the cell; the region entry clips to the frame.
  std::vector<std::uint32_t> big(64 * 64, 0u);
  render_scene_scaled(s, big, 64, 64, 8);
  EXPECT_EQ(big[40 * 64 + 20], 0x0000FFu);  // (1.25, 1.25) units
  std::vector<std::uint32_t> region(64 * 64, 0u);
  render_scene_region(s, region, 64, 64, 8, {1.5f, -4, 100, 100});
  EXPECT_EQ(region[40 * 64 + 20], 0u);      // left of the region
  EXPECT_EQ(region[40 * 64 + 30], 0x0000FFu);  // (1.875, 1.25) units: inside
  std::vector<std::uint32_t> none(64 * 64, 0u);
  render_scene_region(s, none, 64, 64, 8, {10, 0, 5, 5});  // beyond the frame
  EXPECT_EQ(none, std::vector<std::uint32_t>(64 * 64, 0u));
}

}  // namespace bands_test
}  // namespace gfx::image::bands
