#include "gfx/image/draw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <thread>

#include "frame_fixture.hpp"

namespace draw_test {

using namespace gfx::image;
using namespace gfx::image::draw;
using gfx::bitmap::Bitmap;
using gfx::scene::Color;
using gfx::scene::Rect;
using gfx_test::Frame;

const Color white{1, 1, 1, 1};
const Rect big_clip{-1000, -1000, 4000, 4000};

TEST(BlendPixel, StoresBlendsOrSkipsByAlpha) {
  Frame f(2, 2, 0x00204060);
  auto band = f.rows(1, 2);
  struct Case {
    float a;
    std::uint32_t want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {{1.0f, 0xFF7F00}, {2.0f, 0xFF7F00}, {0.5f, 0x8F5F30}, {0.0f, 0x204060}, {-1.0f, 0x204060},
                        {nan, 0x204060}};
  for (const auto& c : cases) {
    f.px[2] = 0x00204060;
    blend_pixel(band, 0, 1, {1.0f, 0.5f, 0.0f, c.a});
    EXPECT_EQ(f.at(0, 1), c.want) << c.a;
  }
  // Outside the band or the frame: untouched.
  blend_pixel(band, 0, 0, white);
  blend_pixel(band, 2, 1, white);
  blend_pixel(band, -1, 1, white);
  EXPECT_EQ(f.at(0, 0), 0x00204060u);
  EXPECT_EQ(f.at(1, 1), 0x00204060u);
  // Raw (unclamped) channels enter the blend; the result is clamped.
  f.px[2] = 0;
  blend_pixel(band, 0, 1, {2.0f, -1.0f, 0.2f, 0.5f});
  EXPECT_EQ(f.at(0, 1), 0xFF0000u | (0u << 8) | 25u);
}

Bitmap rgba2x2(bool opaque_alpha = true) {
  // Texels: (0,0) red, (1,0) green, (0,1) blue, (1,1) white.
  const std::uint8_t a = opaque_alpha ? 255 : 128;
  return Bitmap::from_rgba_vec(2, 2, {255, 0, 0, a, 0, 255, 0, a, 0, 0, 255, a, 255, 255, 255, a}, false).value();
}

TEST(DrawImage, WholePixelCopyTakesTheNearestPath) {
  Frame f(4, 4);
  auto band = f.band();
  draw_image(band, {1, 1, 2, 2}, rgba2x2(), 1.0f, big_clip, nullptr);
  EXPECT_EQ(f.at(1, 1), 0xFF0000u);
  EXPECT_EQ(f.at(2, 1), 0x00FF00u);
  EXPECT_EQ(f.at(1, 2), 0x0000FFu);
  EXPECT_EQ(f.at(2, 2), 0xFFFFFFu);
  EXPECT_EQ(f.count_not(0), 4);
}

TEST(DrawImage, UpscaledCornersEqualTheTexels) {
  Frame f(4, 4);
  auto band = f.band();
  draw_image(band, {0, 0, 4, 4}, rgba2x2(), 1.0f, big_clip, nullptr);
  EXPECT_EQ(f.at(0, 0), 0xFF0000u);
  EXPECT_EQ(f.at(3, 0), 0x00FF00u);
  EXPECT_EQ(f.at(0, 3), 0x0000FFu);
  EXPECT_EQ(f.at(3, 3), 0xFFFFFFu);
  // Inner pixels are mixes: (1, 0) sits a quarter of the way from red to green.
  EXPECT_EQ(f.at(1, 0), (191u << 16) | (63u << 8));
}

TEST(DrawImage, NearScaleStillCopiesButASmallScaleFilters) {
  // A 100-pixel gradient row drawn at 100 * 1.0002 keeps exact texels; at 1.01 it is filtered.
  std::vector<std::uint8_t> px;
  for (int x = 0; x < 100; ++x) px.insert(px.end(), {static_cast<std::uint8_t>(x * 2), 0, 0, 255});
  auto bmp = Bitmap::from_rgba_vec(100, 1, px, false).value();
  auto exact_texels = [&](float scale) {
    Frame f(128, 1);
    auto band = f.band();
    draw_image(band, {0, 0, 100 * scale, 1}, bmp, 1.0f, big_clip, nullptr);
    for (int x = 0; x < 100; ++x)
      if (f.red(x, 0) % 2 != 0) return false;  // a mix of two neighbours
    return true;
  };
  EXPECT_TRUE(exact_texels(1.0002f));
  EXPECT_FALSE(exact_texels(1.01f));
}

Bitmap gradient(int w, int h, int seed) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < w * h; ++i)
    px.insert(px.end(), {static_cast<std::uint8_t>(i * 37 + seed), static_cast<std::uint8_t>(i * 11 + 5),
                         static_cast<std::uint8_t>(255 - i * 3 - seed), 255});
  return Bitmap::from_rgba_vec(w, h, px, true).value();
}

TEST(DrawImage, WholeImagesMatchRowByRowBlits) {
  // draw_image shares column weights and source-row mixes between rows;
  // every row must still be exactly what blit_row paints for it.
  std::vector<std::uint8_t> px;
  for (int i = 0; i < 13 * 9; ++i)
    px.insert(px.end(), {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 11 + 5),
                         static_cast<std::uint8_t>(255 - i * 3), 255});
  auto bmp = Bitmap::from_rgba_vec(13, 9, px, true).value();
  // A wider image too, shrunk (columns read from windows of sixteen texels,
  // or gathered where a window would pass the row's end or 1:2) and enlarged.
  const auto wide = gradient(100, 7, 9);
  const struct Case {
    const Bitmap* bmp;
    Rect dest;
  } cases[] = {{&bmp, {-3.3f, 1.7f, 40.2f, 23.9f}}, {&bmp, {2, 2, 7.5f, 5.25f}}, {&bmp, {0.5f, 0, 13.9f, 30}},
               {&wide, {0.3f, 1, 96.2f, 6}},         {&wide, {-2, 0, 61.5f, 20}},  {&wide, {1, 1, 45, 9}},
               {&wide, {-40, 0, 150, 14}}};
  for (const auto& c : cases) {
    const Rect& d = c.dest;
    Frame whole(100, 28, 0x123456), rows(100, 28, 0x123456);
    auto wb = whole.band();
    draw_image(wb, d, *c.bmp, 1.0f, big_clip, nullptr);
    auto rb = rows.band();
    const auto x0 = static_cast<std::int32_t>(std::ceil(d.x - 0.5f));
    const auto x1 = static_cast<std::int32_t>(std::ceil(d.x + d.w - 0.5f));
    for (int y = 0; y < 28; ++y) {
      if (y + 0.5f < d.y || y + 0.5f >= d.y + d.h) continue;
      blit_row(rb, d, *c.bmp, y, x0, x1, (y + 0.5f - d.y) / d.h);
    }
    end_image_frame();
    EXPECT_EQ(whole.px, rows.px) << d.x << " " << d.w;
  }
}

TEST(DrawImage, TexelAlphaBlendsInIntegers) {
  struct Case {
    std::uint8_t alpha;
    std::uint32_t dst, want;
  };
  const Case cases[] = {
      {0, 0x102030u, 0x102030u},
      {255, 0x102030u, 0xFF0000u},
      {128, 0x000000u, 0x800000u},  // floor(255 * 128 / 255)
      {128, 0x0000FFu, 0x80007Fu},  // floor(255 * 127 / 255)
  };
  for (const auto& c : cases) {
    const std::uint8_t a = c.alpha;
    auto bmp = Bitmap::from_rgba_vec(2, 2, {255, 0, 0, a, 255, 0, 0, a, 255, 0, 0, a, 255, 0, 0, a}, false).value();
    Frame f(4, 4, c.dst);
    auto band = f.band();
    draw_image(band, {0, 0, 4, 4}, bmp, 1.0f, big_clip, nullptr);
    EXPECT_EQ(f.at(1, 1), c.want) << int(c.alpha);
  }
}

TEST(DrawImage, OpacityFadesPerPixelAndZeroPaintsNothing) {
  auto white_img = Bitmap::from_rgba_vec(1, 1, {255, 255, 255, 255}, true).value();
  struct Case {
    float opacity;
    std::uint32_t want;
  };
  for (const Case c : {Case{0.5f, 0x7F7F7Fu}, Case{0.0f, 0u}, Case{-2.0f, 0u}, Case{1.0f, 0xFFFFFFu},
                       Case{3.0f, 0xFFFFFFu}}) {
    Frame f(3, 3);
    auto band = f.band();
    draw_image(band, {0, 0, 3, 3}, white_img, c.opacity, big_clip, nullptr);
    EXPECT_EQ(f.at(1, 1), c.want) << c.opacity;
  }
}

TEST(DrawImage, DestinationLeftOfTheFrameSamplesEachColumnAtItsCentre) {
  // 4 texels stretched over 8 pixels starting at x = -4: column 0 is the
  // fifth destination pixel, whose centre maps to source x = 2.25 - 0.5.
  auto bmp = Bitmap::from_rgba_vec(4, 1, {0, 0, 0, 255, 80, 0, 0, 255, 160, 0, 0, 255, 240, 0, 0, 255}, true)
                 .value();
  Frame f(4, 1);
  auto band = f.band();
  draw_image(band, {-4, 0, 8, 1}, bmp, 1.0f, big_clip, nullptr);
  // Source position 1.75: 80 + 0.75 * 80 = 140.
  EXPECT_EQ(f.red(0, 0), 140u);
  EXPECT_EQ(f.red(3, 0), 240u);
}

TEST(DrawImage, SpansLimitColumnsByPixelCentres) {
  auto white_img = Bitmap::from_rgba_vec(1, 1, {255, 255, 255, 255}, true).value();
  gfx::raster::ClipSpans spans;
  spans.first_row = 1;
  spans.rows = {{{10.2f, 20.6f}}};
  Frame f(32, 3);
  auto band = f.band();
  draw_image(band, {0, 0, 32, 3}, white_img, 1.0f, big_clip, &spans);
  for (int x = 0; x < 32; ++x) EXPECT_EQ(f.at(x, 1) != 0, x >= 10 && x <= 20) << x;
  // Rows outside the span list paint nothing.
  EXPECT_EQ(f.count_not(0), 11);
}

TEST(DrawImage, Nv12FramesPaintLikeTheirRgbaFormAndConvertOncePerVersion) {
  using gfx::bitmap::make_shared_bytes;
  auto frame = Bitmap::from_nv12(2, 2, make_shared_bytes({16, 235, 126, 63}), make_shared_bytes({128, 128})).value();
  Frame f(2, 2);
  auto band = f.band();
  draw_image(band, {0, 0, 2, 2}, frame, 1.0f, big_clip, nullptr);
  EXPECT_EQ(f.at(0, 0), 0x000000u);
  EXPECT_EQ(f.at(1, 0), 0xFFFFFFu);
  EXPECT_EQ(f.at(0, 1), 0x808080u);

  const auto first = nv12_as_rgba(frame);
  EXPECT_EQ(nv12_as_rgba(frame).id(), first.id());  // converted once
  ASSERT_TRUE(frame.replace_nv12(make_shared_bytes({235, 235, 235, 235}), make_shared_bytes({128, 128})));
  const auto second = nv12_as_rgba(frame);
  EXPECT_NE(second.id(), first.id());  // a new version converts again
  EXPECT_EQ(second.sample(0, 0)[0], 255);

  // The cache keeps the two most recent conversions.
  auto make = [&](std::uint8_t y) {
    return Bitmap::from_nv12(2, 2, make_shared_bytes({y, y, y, y}), make_shared_bytes({128, 128})).value();
  };
  auto a = make(20), b = make(40), c = make(60);
  const auto ra = nv12_as_rgba(a), rb = nv12_as_rgba(b);
  EXPECT_EQ(nv12_as_rgba(a).id(), ra.id());
  nv12_as_rgba(c);  // pushes a out
  EXPECT_EQ(nv12_as_rgba(b).id(), rb.id());
  EXPECT_NE(nv12_as_rgba(a).id(), ra.id());
}

TEST(DrawImage, Nv12FramesPaintedRowByRowMatchTheirRgbaFormAtEveryPlaceAndScale) {
  // A video frame is converted as its rows are painted: every path (whole
  // pixels, a start between chroma pairs, edges clamped on both sides, near
  // 1:1, up and down scaling, clip spans) must give what the RGBA form gives.
  using gfx::bitmap::make_shared_bytes;
  const std::uint32_t w = 70, h = 40;
  std::vector<std::uint8_t> y(std::size_t{w} * h), uv(std::size_t{w} * h / 2);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i * 29 + i / w * 7);
  for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<std::uint8_t>(i * 13 + 40);
  const auto frame = Bitmap::from_nv12(w, h, make_shared_bytes(y), make_shared_bytes(uv)).value();
  const auto rgba = nv12_as_rgba(frame);
  gfx::raster::ClipSpans spans;
  spans.first_row = 3;
  spans.rows = {{{2.3f, 30.6f}, {41.0f, 66.2f}}, {{0.0f, 80.0f}}, {}, {{17.5f, 18.4f}}};
  const struct Case {
    Rect dest;
    bool spans;
  } cases[] = {
      {{0, 0, 70, 40}, false},          {{3, 2, 70, 40}, false},      {{-7, -3, 70, 40}, false},
      {{11, 1, 70, 40}, true},          {{0.4f, 0.2f, 70, 40}, false}, {{-0.6f, 0, 70.01f, 40}, false},
      {{2, 1, 45.5f, 26.25f}, false},   {{-9, -4, 97, 61}, false},    {{5, 0, 33, 44}, true},
      {{20, 20, 140, 80}, false},
  };
  for (const auto& c : cases) {
    Frame got(80, 48, 0x123456), want(80, 48, 0x123456);
    auto gb = got.band();
    auto wb = want.band();
    draw_image(gb, c.dest, frame, 1.0f, big_clip, c.spans ? &spans : nullptr);
    draw_image(wb, c.dest, rgba, 1.0f, big_clip, c.spans ? &spans : nullptr);
    end_image_frame();
    EXPECT_EQ(got.px, want.px) << c.dest.x << " " << c.dest.y << " " << c.dest.w << " " << c.dest.h;
  }
}

TEST(DrawImage, Nv12RowsNearOneToOneRepeatAColumnWhereTheScaleDrifts) {
  // Within 16/65536 of 1:1 the nearest path holds, and over 2200 columns the
  // source column falls behind by one somewhere: the row is two runs.
  using gfx::bitmap::make_shared_bytes;
  const std::uint32_t w = 2200;
  std::vector<std::uint8_t> y(std::size_t{w} * 2), uv(w);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
  for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<std::uint8_t>(i * 5 + 90);
  const auto frame = Bitmap::from_nv12(w, 2, make_shared_bytes(y), make_shared_bytes(uv)).value();
  const Rect dest{0.25f, 0, static_cast<float>(w) * (1.0f + 15.0f / 65536.0f), 2};
  Frame got(w + 4, 2), want(w + 4, 2);
  auto gb = got.band();
  auto wb = want.band();
  draw_image(gb, dest, frame, 1.0f, big_clip, nullptr);
  draw_image(wb, dest, nv12_as_rgba(frame), 1.0f, big_clip, nullptr);
  end_image_frame();
  EXPECT_EQ(got.px, want.px);
}

// The whole frame converted as the conversion's own steps say, pixel by
// pixel: BT.709 limited range in 16.16, chroma of the 2 x 2 block.
std::vector<std::uint8_t> whole_frame_rgba(const std::vector<std::uint8_t>& y, const std::vector<std::uint8_t>& uv,
                                           std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t row = 0; row < h; ++row)
    for (std::uint32_t col = 0; col < w; ++col) {
      const std::int32_t Y = y[row * w + col];
      const std::uint32_t i = (row / 2) * w + (col & ~1u);
      const std::int32_t U = uv[i] - 128, V = uv[i + 1] - 128;
      const std::int32_t C = 76309 * Y - 1188176;
      for (const std::int32_t ch : {(C + 117489 * V) >> 16, (C - 13975 * U - 34925 * V) >> 16, (C + 138438 * U) >> 16})
        out.push_back(static_cast<std::uint8_t>(std::clamp(ch, 0, 255)));
      out.push_back(255);
    }
  return out;
}

// NV12 planes whose first 2 x 2 blocks hold the conversion's reference
// colours (black, white, both clamps, red, green, blue, grey), the rest noise.
struct Planes {
  std::vector<std::uint8_t> y, uv;
};
Planes test_planes(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Planes p{std::vector<std::uint8_t>(std::size_t{w} * h), std::vector<std::uint8_t>(std::size_t{w} * h / 2)};
  for (auto& b : p.y) b = static_cast<std::uint8_t>(rng());
  for (auto& b : p.uv) b = static_cast<std::uint8_t>(rng());
  const std::uint8_t refs[][3] = {{16, 128, 128}, {235, 128, 128}, {0, 128, 128},  {255, 128, 128},
                                  {63, 102, 240}, {173, 42, 26},   {32, 240, 118}, {126, 128, 128}};
  for (std::uint32_t k = 0; k < std::size(refs); ++k) {
    const std::uint32_t bx = 2 * k % w, by = 2 * (2 * k / w);
    for (std::uint32_t dy = 0; dy < 2; ++dy)
      for (std::uint32_t dx = 0; dx < 2; ++dx) p.y[(by + dy) * w + bx + dx] = refs[k][0];
    p.uv[by / 2 * w + bx] = refs[k][1];
    p.uv[by / 2 * w + bx + 1] = refs[k][2];
  }
  return p;
}

// A video frame painted as it is (row by row when whole, through the shared
// conversion when faded) gives the pixels of the whole frame converted first
// and painted as an RGBA image: at whole pixels, scaled up and down, near
// 1:1, left of the frame, under spans, faded, split into bands painted at
// once by two threads, and again after the frame's planes were replaced.
TEST(DrawImage, Nv12FramesPaintTheirWholeFrameConversion) {
  using gfx::bitmap::make_shared_bytes;
  const std::uint32_t w = 20, h = 12;
  Planes planes = test_planes(w, h, 3121);
  auto frame = Bitmap::from_nv12(w, h, make_shared_bytes(planes.y), make_shared_bytes(planes.uv)).value();
  gfx::raster::ClipSpans spans;
  spans.first_row = 0;
  spans.rows.assign(40, {{10.2f, 20.6f}});
  struct Case {
    const char* name;
    Rect dest;
    float opacity;
    bool spans;
  };
  const Case cases[] = {
      {"whole pixels", {3, 2, 20, 12}, 1.0f, false},
      {"scaled up", {0, 0, 47, 29}, 1.0f, false},
      {"scaled down", {1.5f, 0.25f, 13, 7.5f}, 1.0f, false},
      {"within 16/65536 of 1:1", {0.5f, 1, 20 * 1.0002f, 12}, 1.0f, false},
      {"1.01 wide", {0.5f, 1, 20 * 1.01f, 12}, 1.0f, false},
      {"left of the frame", {-5.75f, -1, 30, 20}, 1.0f, false},
      {"under spans", {0, 0, 38, 22}, 1.0f, true},
      {"faded", {2.3f, 1.7f, 31, 17}, 0.5f, false},
      {"faded under spans", {0, 0, 20, 12}, 0.8f, true},
      {"opacity 0", {0, 0, 20, 12}, 0.0f, false},
  };
  for (int version = 0; version < 2; ++version) {
    const auto rgba =
        Bitmap::from_rgba_vec(w, h, whole_frame_rgba(planes.y, planes.uv, w, h), true).value();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (version ? ", planes replaced" : ""));
      const gfx::raster::ClipSpans* s = c.spans ? &spans : nullptr;
      Frame got(40, 32, 0x3A5C7E), want(40, 32, 0x3A5C7E);
      auto top = got.rows(0, 13);
      auto bottom = got.rows(13, 32);
      std::thread other([&] { draw_image(top, c.dest, frame, c.opacity, big_clip, s); });
      draw_image(bottom, c.dest, frame, c.opacity, big_clip, s);
      other.join();
      auto wb = want.band();
      draw_image(wb, c.dest, rgba, c.opacity, big_clip, s);
      end_image_frame();
      EXPECT_EQ(got.px, want.px);
      EXPECT_EQ(got.count_not(0x3A5C7E) == 0, c.opacity <= 0);
    }
    planes = test_planes(w, h, 7);
    ASSERT_TRUE(frame.replace_nv12(make_shared_bytes(planes.y), make_shared_bytes(planes.uv)));
  }
}

TEST(DrawImage, Nv12ConversionIsSharedByTheBandThreadsOfAFrame) {
  // Band threads live for one frame: each must find the frame another band converted.
  using gfx::bitmap::make_shared_bytes;
  auto frame = Bitmap::from_nv12(2, 2, make_shared_bytes({90, 90, 90, 90}), make_shared_bytes({128, 128})).value();
  std::uint64_t ids[2] = {};
  for (auto& id : ids) std::thread([&] { id = nv12_as_rgba(frame).id(); }).join();
  EXPECT_EQ(ids[0], ids[1]);
}

TEST(DrawImage, Nv12ConversionReusesAFreedBufferButNeverOneStillHeld) {
  using gfx::bitmap::make_shared_bytes;
  auto frame = Bitmap::from_nv12(2, 2, make_shared_bytes({16, 16, 16, 16}), make_shared_bytes({128, 128})).value();
  auto next = [&](std::uint8_t y) {
    ASSERT_TRUE(frame.replace_nv12(make_shared_bytes({y, y, y, y}), make_shared_bytes({128, 128})));
  };
  // Nothing keeps the first conversion: two versions later its memory is used again, with new pixels.
  const std::uint8_t* first = nv12_as_rgba(frame).rgba_data();
  next(16);
  (void)nv12_as_rgba(frame);
  next(235);
  const auto third = nv12_as_rgba(frame);
  EXPECT_EQ(third.rgba_data(), first);
  EXPECT_EQ(third.sample(0, 0)[0], 255);
  // A conversion someone still holds keeps its memory and its pixels.
  next(16);
  const auto kept = nv12_as_rgba(frame);
  next(235);
  (void)nv12_as_rgba(frame);
  next(235);
  const auto later = nv12_as_rgba(frame);
  EXPECT_NE(later.rgba_data(), kept.rgba_data());
  EXPECT_EQ(kept.sample(0, 0)[0], 0);
  EXPECT_EQ(later.sample(0, 0)[0], 255);
}

TEST(DrawRect, FillsPixelsWhoseCentresLieInside) {
  struct Case {
    Rect r;
    int painted;
  };
  const Case cases[] = {
      {{10.4f, 10.4f, 2, 2}, 4},
      {{10.6f, 10.6f, 0.3f, 0.3f}, 0},
      {{0, 10.6f, 4, 0.8f}, 0},
      {{-5, -5, 3, 3}, 0},
  };
  for (const auto& c : cases) {
    Frame f(16, 16);
    auto band = f.band();
    draw_rect(band, c.r, white, nullptr);
    EXPECT_EQ(f.count_not(0), c.painted) << c.r.x;
  }
  Frame f(16, 16);
  auto band = f.band();
  draw_rect(band, {10.4f, 10.4f, 2, 2}, white, nullptr);
  EXPECT_EQ(f.at(10, 10), 0xFFFFFFu);
  EXPECT_EQ(f.at(11, 11), 0xFFFFFFu);
}

TEST(DrawRect, UnderSpansEveryTouchedRowCounts) {
  gfx::raster::ClipSpans spans;
  spans.first_row = 0;
  spans.rows.assign(16, {{0.0f, 4.0f}});
  Frame f(16, 16);
  auto band = f.band();
  draw_rect(band, {0, 10.6f, 4, 0.8f}, white, &spans);
  EXPECT_EQ(f.count_not(0), 8);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(f.at(x, 10), 0xFFFFFFu);
    EXPECT_EQ(f.at(x, 11), 0xFFFFFFu);
  }
}

TEST(DrawRect, TranslucentOutlineBlendsCornersTwice) {
  Frame f(12, 12);
  auto band = f.band();
  draw_rect_outline(band, {0, 0, 10, 10}, big_clip, {1, 1, 1, 0.5f}, nullptr);
  const std::uint32_t once = 0x7F7F7F;
  const std::uint32_t twice = 0xBFBFBF;  // 127/255 * 0.5 + 0.5
  EXPECT_EQ(f.at(0, 0), twice);
  EXPECT_EQ(f.at(9, 0), twice);
  EXPECT_EQ(f.at(0, 9), twice);
  EXPECT_EQ(f.at(9, 9), twice);
  EXPECT_EQ(f.at(5, 0), once);
  EXPECT_EQ(f.at(0, 5), once);
  EXPECT_EQ(f.at(9, 5), once);
  EXPECT_EQ(f.at(5, 5), 0u);
  EXPECT_EQ(f.count_not(0), 36);
}

// The rounded painters against a direct per-pixel evaluation of their
// coverage rule, so the row scanning shortcut cannot drift from it.
float distance(const Rect& R, float radius, float X, float Y) {
  const float hw = R.w / 2, hh = R.h / 2;
  const float r = std::fmin(std::fmax(radius, 0.0f), std::fmin(hw, hh));
  const float qx = std::fabs(X - (R.x + hw)) - hw + r, qy = std::fabs(Y - (R.y + hh)) - hh + r;
  return std::fmin(std::fmax(qx, qy), 0.0f) +
         std::sqrt(std::fmax(qx, 0.0f) * std::fmax(qx, 0.0f) + std::fmax(qy, 0.0f) * std::fmax(qy, 0.0f)) - r;
}

std::uint32_t expected_pixel(std::uint32_t dst, const Color& c, float cov) {
  std::uint32_t px = dst;
  put_pixel(px, c.r, c.g, c.b, std::fmin(cov, 1.0f) * c.a);
  return px;
}

TEST(DrawRounded, FillOutlineAndShadowMatchTheirCoverageRules) {
  // The last one is tall enough for many rows between its corners.
  const Rect rects[] = {{3.3f, 2.7f, 20.5f, 11.2f}, {5, 5, 10, 10}, {2.5f, 4.5f, 30, 3}, {4.75f, 0.6f, 24.5f, 22.3f}};
  const float radii[] = {0, 2.5f, 100};
  const Color colours[] = {{0.9f, 0.2f, 0.4f, 1.0f}, {0.1f, 0.8f, 0.3f, 0.6f}};
  const Rect clip{1.5f, 1, 30, 17.25f};
  for (const auto& R : rects)
    for (float radius : radii)
      for (const auto& col : colours) {
        Frame fill(40, 24, 0x203040), outline(40, 24, 0x203040), shadow(40, 24, 0x203040);
        auto b1 = fill.band();
        auto b2 = outline.band();
        auto b3 = shadow.band();
        draw_rounded_rect(b1, R, radius, clip, col, nullptr);
        draw_rounded_outline(b2, R, radius, 1.4f, clip, col, nullptr);
        draw_shadow(b3, R, radius, 2.0f, 1.0f, 1.5f, clip, col, nullptr);
        const Rect S{R.x + 1.0f, R.y + 1.5f, R.w, R.h};
        for (int y = 0; y < 24; ++y)
          for (int x = 0; x < 40; ++x) {
            const float X = x + 0.5f, Y = y + 0.5f;
            const bool in_clip = X >= clip.x && X <= clip.x + clip.w && Y >= clip.y && Y <= clip.y + clip.h;
            auto want = [&](bool in_bounds, float cov) {
              return in_clip && in_bounds ? expected_pixel(0x203040, col, cov) : 0x203040u;
            };
            const float d = distance(R, radius, X, Y);
            const bool in_rect = X >= R.x && X <= R.x + R.w && Y >= R.y && Y <= R.y + R.h;
            ASSERT_EQ(fill.at(x, y), want(in_rect, std::fmin(std::fmax(0.5f - d, 0.0f), 1.0f))) << x << "," << y;
            const float g = 1.7f;
            const bool in_grown = X >= R.x - g && X <= R.x + R.w + g && Y >= R.y - g && Y <= R.y + R.h + g;
            ASSERT_EQ(outline.at(x, y), want(in_grown, std::fmin(std::fmax(1.2f - std::fabs(d), 0.0f), 1.0f)))
                << x << "," << y;
            const float ds = distance(S, radius, X, Y);
            const bool in_sh = X >= S.x - 6 && X <= S.x + S.w + 6 && Y >= S.y - 6 && Y <= S.y + S.h + 6;
            ASSERT_EQ(shadow.at(x, y), want(in_sh, ds <= 0 ? 1.0f : std::exp(-(ds * ds) / 8.0f))) << x << "," << y;
          }
      }
}

TEST(DrawRounded, EdgeCoverageAndDegenerateInputs) {
  // Radius 0, edge through pixel centres: half coverage on the edge.
  Frame f(8, 8);
  auto band = f.band();
  draw_rounded_rect(band, {1.5f, 1.5f, 4, 4}, 0, big_clip, white, nullptr);
  EXPECT_EQ(f.at(1, 3), 0x7F7F7Fu);
  EXPECT_EQ(f.at(3, 3), 0xFFFFFFu);
  EXPECT_EQ(f.at(0, 3), 0u);
  // Negative sizes paint nothing for any of the three.
  Frame g(8, 8);
  auto gb = g.band();
  draw_rounded_rect(gb, {6, 1, -4, 4}, 1, big_clip, white, nullptr);
  draw_rounded_outline(gb, {6, 1, -4, 4}, 1, 2, big_clip, white, nullptr);
  draw_shadow(gb, {6, 1, 4, -4}, 1, 2, 0, 0, big_clip, white, nullptr);
  EXPECT_EQ(g.count_not(0), 0);
}

TEST(DrawShadow, MinimumBlurAndFalloffAtOneSigma) {
  // Blur 0 uses s = 0.6: bounds reach 1.8 pixels beyond the box.
  Frame f(20, 5);
  auto band = f.band();
  draw_shadow(band, {5, 0, 4, 5}, 0, 0, 0, 0, big_clip, white, nullptr);
  EXPECT_NE(f.at(3, 2), 0u);   // centre 3.5, 1.5 outside
  EXPECT_EQ(f.at(2, 2), 0u);   // centre 2.5, 2.5 outside: beyond the bounds
  EXPECT_EQ(f.at(5, 2), 0xFFFFFFu);
  // Distance s outside the box gives exp(-0.5) of the colour.
  Frame g(30, 3);
  auto gb = g.band();
  draw_shadow(gb, {0, -10, 10.5f, 30}, 0, 2, 0, 0, big_clip, white, nullptr);
  EXPECT_EQ(g.red(12, 1), static_cast<std::uint32_t>(std::exp(-0.5f) * 255.0f));
}

TEST(DrawRounded, SpansAndBandsCutThePaintedArea) {
  gfx::raster::ClipSpans spans;
  spans.first_row = 0;
  spans.rows.assign(20, {{0.0f, 7.0f}});
  Frame full(20, 20), banded(20, 20), masked(20, 20);
  auto fb = full.band();
  draw_shadow(fb, {4, 4, 10, 10}, 3, 2, 0, 0, big_clip, {0, 0, 0.5f, 0.7f}, nullptr);
  // The same shadow painted band by band gives the same pixels.
  for (int first = 0; first < 20; first += 7) {
    auto bb = banded.rows(first, std::min(20, first + 7));
    draw_shadow(bb, {4, 4, 10, 10}, 3, 2, 0, 0, big_clip, {0, 0, 0.5f, 0.7f}, nullptr);
  }
  EXPECT_EQ(banded.px, full.px);
  auto mb = masked.band();
  draw_shadow(mb, {4, 4, 10, 10}, 3, 2, 0, 0, big_clip, {0, 0, 0.5f, 0.7f}, &spans);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(masked.at(x, y), x < 7 ? full.at(x, y) : 0u) << x << "," << y;
}


// The frame as a fresh filter paints it, one blit_row per covered row.
Frame filtered(const Rect& d, const Bitmap& bmp, int w, int h) {
  Frame f(w, h, 0x123456);
  auto band = f.band();
  const auto x0 = static_cast<std::int32_t>(std::ceil(d.x - 0.5f));
  const auto x1 = static_cast<std::int32_t>(std::ceil(d.x + d.w - 0.5f));
  for (int y = 0; y < h; ++y)
    if (y + 0.5f >= d.y && y + 0.5f < d.y + d.h) blit_row(band, d, bmp, y, x0, x1, (y + 0.5f - d.y) / d.h);
  return f;
}


TEST(ScaledCopy, LaterFramesPaintFromTheCopyWithTheFilteredPixels) {
  // Frame after frame, at the same place and moved by whole pixels (a
  // scrolled grid): the first frame filters, later ones copy rows, and every
  // frame shows exactly what a fresh filter shows.
  const auto bmp = gradient(24, 36, 0);
  const Rect dests[] = {{3, 2, 16.5f, 24.75f}, {3, 7, 16.5f, 24.75f}, {3, -5, 16.5f, 24.75f}, {3, 1, 16.5f, 24.75f}};
  const auto before = scaled_copy_stats().reused_rows;
  for (int frame = 0; frame < 3; ++frame) {
    for (const auto& d : dests) {
      Frame f(24, 30, 0x123456);
      auto band = f.band();
      draw_image(band, d, bmp, 1.0f, big_clip, nullptr);
      EXPECT_EQ(f.px, filtered(d, bmp, 24, 30).px) << frame << " " << d.y;
      end_image_frame();
    }
  }
  EXPECT_GT(scaled_copy_stats().reused_rows, before);
}

TEST(ScaledCopy, ANewVersionOrSizeIsFilteredAgain) {
  auto bmp = gradient(24, 36, 0);
  const Rect d{1, 1, 16.5f, 24.75f};
  auto draw = [&](const Rect& at) {
    Frame f(24, 30, 0x123456);
    auto band = f.band();
    draw_image(band, at, bmp, 1.0f, big_clip, nullptr);
    end_image_frame();
    return f.px;
  };
  for (int i = 0; i < 3; ++i) draw(d);  // the copy is made and used

  const auto replaced = gradient(24, 36, 90);
  ASSERT_TRUE(bmp.replace_opaque(gfx::bitmap::make_shared_bytes(
      std::vector<std::uint8_t>(replaced.rgba_data(), replaced.rgba_data() + 24 * 36 * 4))));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(draw(d), filtered(d, bmp, 24, 30).px) << "version, frame " << i;

  const Rect smaller{1, 1, 11, 16.5f};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(draw(smaller), filtered(smaller, bmp, 24, 30).px) << "size, frame " << i;
}

TEST(ScaledCopy, AnImageMovedByHalfAPixelIsFilteredAgain) {
  const auto bmp = gradient(24, 36, 7);
  for (const float y : {1.0f, 1.0f, 1.0f, 1.5f, 1.5f, 1.5f}) {
    const Rect d{2, y, 16.5f, 24.75f};
    Frame f(24, 30, 0x123456);
    auto band = f.band();
    draw_image(band, d, bmp, 1.0f, big_clip, nullptr);
    EXPECT_EQ(f.px, filtered(d, bmp, 24, 30).px) << y;
    end_image_frame();
  }
}

TEST(ScaledCopy, ImagesNotDrawnForAWhileAreDropped) {
  const auto bmp = gradient(24, 36, 3);
  for (int i = 0; i < 2; ++i) {
    Frame f(24, 30);
    auto band = f.band();
    draw_image(band, {0, 0, 16.5f, 24.75f}, bmp, 1.0f, big_clip, nullptr);
    end_image_frame();
  }
  ASSERT_GT(scaled_copy_stats().copies, 0u);
  for (int i = 0; i < 200; ++i) end_image_frame();
  EXPECT_EQ(scaled_copy_stats().copies, 0u);
  EXPECT_EQ(scaled_copy_stats().bytes, 0u);
}

TEST(ScaledCopy, WhatEveryFrameDrawsStaysCopiedBeyondTheByteLimit) {
  // Two copies of 4.8 MB each, over the 8 MiB limit together: both are still
  // painted from their copies frame after frame.
  const auto a = gradient(40, 30, 1), b = gradient(40, 30, 2);
  Frame f(1500, 1600);
  for (int frame = 0; frame < 4; ++frame) {
    const auto before = scaled_copy_stats().reused_rows;
    auto band = f.band();
    draw_image(band, {0, 0, 1500, 800}, a, 1.0f, big_clip, nullptr);
    draw_image(band, {0, 800, 1500, 800}, b, 1.0f, big_clip, nullptr);
    end_image_frame();
    if (frame >= 2) {
      EXPECT_EQ(scaled_copy_stats().reused_rows - before, 1600u) << frame;
    }
  }
}

}  // namespace draw_test
