// Whole scenes painted by the CPU painter and compared with stored images.
// Set ZUVFE_UPDATE_GOLDEN=1 to rewrite the stored images after a deliberate
// change, then look at them before committing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "golden_png.hpp"
#include "gfx/raster/clip.hpp"
#include "gfx/scene/band_sink.hpp"
#include "gfx/scene/resolve.hpp"

namespace golden_test {

using namespace gfx::scene;
using gfx::Affine;
using gfx::Path;
using gfx::bitmap::Bitmap;
using gfx::bitmap::make_shared_bytes;
using gfx_test::Image;

std::uint32_t clear_value(const Color& c) {
  auto ch = [](float v) -> std::uint32_t {
    if (v > 1) return 255;
    if (!(v > 0)) return 0;
    return static_cast<std::uint32_t>(v * 255.0f);
  };
  return ch(c.r) << 16 | ch(c.g) << 8 | ch(c.b);
}

// Paints rows [first, end) of the frame as one band, with the band's
// viewport reaching one pixel row beyond each end.
void paint_rows(const Scene& scene, Image& img, std::uint32_t u, std::int32_t first, std::int32_t end) {
  const float sy = static_cast<float>(4 * u);
  const float frame_h = static_cast<float>(img.h) / sy;
  const float top = std::fmax(static_cast<float>(first - 1) / sy, 0.0f);
  const float bottom = std::fmin(static_cast<float>(end + 1) / sy, frame_h);
  gfx::image::PixelBand band{std::span(img.px).subspan(static_cast<std::size_t>(first) * img.w,
                                                      static_cast<std::size_t>(end - first) * img.w),
                             static_cast<std::int32_t>(img.w), first, end};
  gfx::raster::MaskCache masks;
  BandPainterSink sink(band, u, masks);
  resolve(scene, {0, top, static_cast<float>(img.w) / static_cast<float>(2 * u), bottom - top}, 0.05f, sink);
}

Image paint(const Scene& scene, std::uint32_t w, std::uint32_t h, std::uint32_t u, std::int32_t band_rows = 0) {
  Image img{w, h, std::vector<std::uint32_t>(std::size_t{w} * h, clear_value(scene.background))};
  const auto H = static_cast<std::int32_t>(h);
  const std::int32_t step = band_rows > 0 ? band_rows : H;
  for (std::int32_t a = 0; a < H; a += step) paint_rows(scene, img, u, a, std::min(H, a + step));
  return img;
}

std::string golden_path(const std::string& name) {
  const char* root = std::getenv("ZUVFE_SOURCE_DIR");
  return std::string(root ? root : ".") + "/libs/gfx/tests/golden/" + name + ".png";
}

void expect_golden(const std::string& name, const Image& img) {
  const std::string path = golden_path(name);
  if (const char* up = std::getenv("ZUVFE_UPDATE_GOLDEN"); up && std::string(up) == "1") {
    ASSERT_TRUE(gfx_test::write_png(path, img)) << path;
  }
  const auto want = gfx_test::read_png(path);
  ASSERT_TRUE(want) << "missing golden image " << path;
  ASSERT_EQ(want->w, img.w);
  ASSERT_EQ(want->h, img.h);
  int differ = 0;
  for (std::size_t i = 0; i < img.px.size(); ++i)
    if (img.px[i] != want->px[i] && differ++ < 5)
      ADD_FAILURE() << name << ": pixel (" << i % img.w << ", " << i / img.w << ") is " << std::hex << img.px[i]
                    << ", stored " << want->px[i];
  EXPECT_EQ(differ, 0) << name;
}

Bitmap gradient(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      px.insert(px.end(), {static_cast<std::uint8_t>(x * 255 / (w - 1)), static_cast<std::uint8_t>(y * 255 / (h - 1)),
                           static_cast<std::uint8_t>(128 + ((x + y) % 2) * 60), alpha});
  return Bitmap::from_rgba_vec(w, h, std::move(px), false).value();
}

// A card grid: shadows, rounded fills, outlines, square and translucent fills.
Scene cards_scene() {
  Scene s(Color{0.08f, 0.09f, 0.11f, 1});
  s.fill_rect({0, 0, 24, 1}, Color{0.15f, 0.16f, 0.2f, 1});
  for (int i = 0; i < 3; ++i) {
    const Rect card{1.0f + 7.5f * i, 2, 6.5f, 4.5f};
    s.shadow(card, Color{0, 0, 0, 0.6f}, 0.5f, 0.6f, 0, 0.25f);
    s.fill_rounded_rect(card, Color{0.2f + 0.2f * i, 0.3f, 0.5f, 1}, 0.5f);
    s.stroke_rounded_rect(card, Color{1, 1, 1, 0.35f}, 0.5f);
  }
  s.fill_rect({2, 3, 3, 1}, Color{1, 1, 1, 1});
  s.fill_rect({9.5f, 3, 3, 1}, Color{1, 0.5f, 0, 0.5f});
  s.stroke_rect({17, 3, 4, 2}, Color{0, 1, 0.4f, 1});
  return s;
}

TEST(Golden, CardsWithShadowsAndOutlines) {
  const Scene s = cards_scene();
  const Image img = paint(s, 192, 128, 4);
  expect_golden("cards", img);
  // Analytic spot checks: the plain white bar and the card interior are exact
  // colours; the far corner is untouched background.
  EXPECT_EQ(img.px[static_cast<std::size_t>(3 * 16 + 8) * 192 + 24], 0xFFFFFFu);
  EXPECT_EQ(img.px[static_cast<std::size_t>(5 * 16) * 192 + 100], clear_value(Color{0.4f, 0.3f, 0.5f, 1}));
  EXPECT_EQ(img.px[static_cast<std::size_t>(127) * 192 + 191], clear_value(s.background));
}

TEST(Golden, ClipTransformAndOpacityBrackets) {
  Scene s(Color{1, 1, 1, 1});
  s.push_clip({1, 1, 22, 6});
  s.push_transform(Affine{0.9659258f, 0.2588190f * 0.5f, -0.2588190f * 2.0f, 0.9659258f, 6, 1});  // 15 degrees on screen
  s.fill_rect({0, 0, 8, 3}, Color{0.1f, 0.4f, 0.8f, 1});
  s.pop_transform();
  s.push_opacity(0.5f);
  s.image({12, 1.5f, 10, 4}, gradient(8, 8, 255));
  s.push_opacity(0.5f);
  s.fill_rect({14, 3, 6, 3}, Color{1, 0, 0, 1});
  s.pop_opacity();
  s.pop_opacity();
  s.push_clip_path(Path::ellipse(6, 6, 4, 1.6f));
  s.fill_rect({0, 4, 24, 4}, Color{0, 0.6f, 0.2f, 1});
  s.image({3, 4.5f, 6, 3}, gradient(16, 16, 200));
  s.pop_clip();
  // Below the outer clip: nothing shows.
  s.fill_rect({0, 7.5f, 24, 0.5f}, Color{0, 0, 0, 1});
  s.pop_clip();
  const Image img = paint(s, 192, 128, 4);
  expect_golden("brackets", img);
  EXPECT_EQ(img.px[static_cast<std::size_t>(125) * 192 + 100], 0xFFFFFFu);
  EXPECT_EQ(img.px[static_cast<std::size_t>(5) * 192 + 5], 0xFFFFFFu);
}

TEST(Golden, ImagesNearestBilinearAlphaAndVideo) {
  Scene s(Color{0.2f, 0.2f, 0.2f, 1});
  s.image({0.5f, 0.25f, 1, 0.5f}, gradient(8, 8, 255));  // 8 x 8 pixels: copied
  s.image({2.5f, 0.25f, 5, 2.5f}, gradient(8, 8, 255));  // upscaled, filtered
  s.image({8.5f, 0.25f, 5, 2.5f}, gradient(8, 8, 128));  // texel alpha
  s.push_opacity(0.4f);
  s.image({14.5f, 0.25f, 5, 2.5f}, gradient(8, 8, 255));
  s.pop_opacity();
  std::vector<std::uint8_t> y(32 * 16), uv(32 * 8);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(16 + (i % 32) * 7);
  for (std::size_t i = 0; i < uv.size(); i += 2) {
    uv[i] = static_cast<std::uint8_t>(64 + (i / 32) * 16);
    uv[i + 1] = static_cast<std::uint8_t>(200 - (i % 32) * 4);
  }
  s.image({1, 3.5f, 8, 4}, Bitmap::from_nv12(32, 16, make_shared_bytes(y), make_shared_bytes(uv)).value());
  const Image img = paint(s, 192, 128, 4);
  expect_golden("images", img);
  // The 1:1 image copies its texels: top-left red 0, green 0; top-right red 255.
  EXPECT_EQ(img.px[static_cast<std::size_t>(4) * 192 + 4], (0u << 16) | (0u << 8) | 128u);
  EXPECT_EQ(img.px[static_cast<std::size_t>(4) * 192 + 11], (255u << 16) | (0u << 8) | 188u);
}

Scene paths_scene() {
  Scene s(Color{0.95f, 0.95f, 0.9f, 1});
  s.fill_path(Path::ellipse(4, 4, 3, 1.5f), Color{0.8f, 0.2f, 0.2f, 1});
  const gfx::Vec2 star[] = {{12, 1}, {14, 7}, {9, 3}, {15, 3}, {10, 7}};
  s.fill_path_even_odd(Path::polygon(star), Color{0.1f, 0.3f, 0.7f, 1});
  s.stroke_path_styled(Path::rounded_rect(16.5f, 1, 6, 5, 1.5f, 0.75f),
                       PathStroke{{0.7f, 0.45f}, Color{0, 0, 0, 0.8f}, 0.3f, 0, gfx::StrokeCap::Round});
  s.stroke_path(Path{}.move_to(1, 7).line_to(23, 7.5f), 0.4f, Color{0.2f, 0.6f, 0.2f, 1});
  return s;
}

TEST(Golden, PathsFilledStrokedAndDashed) {
  const Scene s = paths_scene();
  const Image img = paint(s, 192, 128, 4);
  expect_golden("paths", img);

  // Checks that follow from the geometry alone (a unit is 8 x 16 pixels here).
  const auto at = [&](float x, float y) {
    return img.px[static_cast<std::size_t>(y * 16) * img.w + static_cast<std::size_t>(x * 8)];
  };
  const auto near = [](std::uint32_t px, std::uint32_t want) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((px >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 1) return false;
    return true;
  };
  const std::uint32_t background = clear_value(s.background);
  // The ellipse's centre is filled.
  EXPECT_TRUE(near(at(4, 4), clear_value(Color{0.8f, 0.2f, 0.2f, 1}))) << std::hex << at(4, 4);
  // The star's points are filled; under the even-odd rule its inner pentagon
  // (y from 3 to 5.4 on x = 12) is not.
  EXPECT_TRUE(near(at(12.05f, 2), clear_value(Color{0.1f, 0.3f, 0.7f, 1}))) << std::hex << at(12.05f, 2);
  EXPECT_TRUE(near(at(12.05f, 4.2f), background)) << std::hex << at(12.05f, 4.2f);
  // The line passes y = 7.25 at x = 12.
  EXPECT_TRUE(near(at(12.05f, 7.25f), clear_value(Color{0.2f, 0.6f, 0.2f, 1}))) << std::hex << at(12.05f, 7.25f);
  // Along the dashed outline's straight top edge (x 18 to 21, y = 1) there
  // are both dashes and gaps.
  int gaps = 0, dashes = 0;
  for (float x = 18.2f; x < 20.8f; x += 0.125f) {
    const std::uint32_t px = at(x, 1.03f);
    gaps += near(px, background);
    dashes += ((px >> 8) & 0xFF) < 100;
  }
  EXPECT_GT(gaps, 0);
  EXPECT_GT(dashes, 0);
}

TEST(Golden, BandsPaintTheSamePixelsAsOneBand) {
  struct Case {
    const char* name;
    Scene scene;
  };
  Scene clip_path = cards_scene();
  clip_path.nodes.insert(clip_path.nodes.begin(), Node(node::PushClipPath{Path::ellipse(12, 4, 10, 3.5f)}));
  const Case cases[] = {{"cards", cards_scene()}, {"clip path", clip_path}};
  for (const auto& c : cases)
    for (int rows : {1, 7, 16, 50}) {
      const Image whole = paint(c.scene, 192, 128, 4);
      const Image banded = paint(c.scene, 192, 128, 4, rows);
      EXPECT_EQ(whole.px, banded.px) << c.name << " in bands of " << rows;
    }
}

TEST(Golden, ZoomScalesCellsRadiiAndBlur) {
  // At zoom step 5 a cell is 10 x 20 pixels; the same scene covers 1.25x the pixels.
  Scene s(Color{0, 0, 0, 1});
  s.fill_rect({1, 1, 2, 1}, Color{1, 1, 1, 1});
  const Image img = paint(s, 60, 60, 5);
  int lit = 0;
  for (auto p : img.px) lit += p == 0xFFFFFFu;
  EXPECT_EQ(lit, 20 * 20);
  EXPECT_EQ(img.px[static_cast<std::size_t>(20) * 60 + 10], 0xFFFFFFu);
  EXPECT_EQ(img.px[static_cast<std::size_t>(19) * 60 + 10], 0u);
}

// Items at alpha 0, or under an opacity of 0, are not rasterised at all: the
// stored images, made when every item was painted, stay exact with such items
// put between the others (fills, outlines, paths, images, under brackets).
TEST(Golden, HiddenItemsLeaveTheStoredImagesExact) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto hide_in = [&](Scene s) {
    std::vector<std::vector<Node>> hidden;  // each group whole, its brackets closed
    const auto add = [&](auto&& draw) {
      Scene h(Color{0, 0, 0, 1});
      draw(h);
      hidden.push_back(std::move(h.nodes));
    };
    add([](Scene& h) { h.fill_rect({0, 0, 24, 8}, Color{1, 1, 1, 0}); });
    add([](Scene& h) { h.fill_rounded_rect({1, 1, 10, 5}, Color{1, 0, 0, -0.5f}, 0.5f); });
    add([&](Scene& h) { h.fill_rect({2, 2, 8, 3}, Color{0, 1, 0, nan}); });
    add([](Scene& h) { h.stroke_rect({3, 1, 12, 5}, Color{1, 1, 0, 0}); });
    add([](Scene& h) { h.stroke_rounded_rect({5, 2, 9, 4}, Color{0, 1, 1, 0}, 0.75f); });
    add([](Scene& h) { h.fill_path(Path::ellipse(12, 4, 6, 2.5f), Color{1, 0, 1, 0}); });
    add([](Scene& h) { h.stroke_path(Path{}.move_to(0, 0).line_to(24, 8), 0.5f, Color{1, 1, 1, 0}); });
    add([](Scene& h) {
      h.push_opacity(0);
      h.image({0, 0, 24, 8}, gradient(8, 8, 255));
      h.fill_rect({0, 0, 24, 8}, Color{1, 1, 1, 1});
      h.pop_opacity();
    });
    add([](Scene& h) {
      h.push_opacity(-1);
      h.fill_path(Path::rounded_rect(2, 2, 10, 4, 1, 1), Color{1, 1, 1, 1});
      h.shadow({2, 2, 10, 4}, Color{0, 0, 0, 1}, 0.5f, 0.6f, 0, 0.25f);
      h.pop_opacity();
    });
    // Spread through the scene, between its own items.
    std::vector<Node> out;
    const std::size_t step = std::max<std::size_t>(1, s.nodes.size() / hidden.size());
    std::size_t next = 0;
    const auto put = [&] {
      for (const auto& n : hidden[next]) out.push_back(n);
      ++next;
    };
    for (std::size_t i = 0; i < s.nodes.size(); ++i) {
      if (i % step == 0 && next < hidden.size()) put();
      out.push_back(s.nodes[i]);
    }
    while (next < hidden.size()) put();
    s.nodes = std::move(out);
    return s;
  };
  expect_golden("cards", paint(hide_in(cards_scene()), 192, 128, 4));
  expect_golden("cards", paint(hide_in(cards_scene()), 192, 128, 4, 7));
  expect_golden("paths", paint(hide_in(paths_scene()), 192, 128, 4));
}

}  // namespace golden_test
