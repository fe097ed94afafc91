// YUV to RGBA and back: the fixed-point formula at its edges, every layout
// and depth, NV12 against planar, bands against one thread.
#include <gtest/gtest.h>

#include <random>

#include "media/video/yuv.hpp"

namespace media::video::yuv {
namespace yuv_test {

using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 3> one(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const Bytes Y = {y}, U = {u}, V = {v};
  PlanarYuv p{Y, U, V, 1, 1, 1, 1, 8, 3};
  const auto out = yuv_to_rgba(p);
  EXPECT_EQ(out[3], 255);
  return {out[0], out[1], out[2]};
}

TEST(YuvPixelTest, Levels) {
  struct Case {
    std::uint8_t y, u, v;
    std::array<std::uint8_t, 3> rgb;
  };
  for (const Case c : {Case{16, 128, 128, {0, 0, 0}}, Case{235, 128, 128, {255, 255, 255}}, Case{0, 128, 128, {0, 0, 0}},
                       Case{255, 128, 128, {255, 255, 255}}, Case{126, 128, 128, {128, 128, 128}}}) {
    EXPECT_EQ(one(c.y, c.u, c.v), c.rgb) << int(c.y);
    const std::uint32_t packed = yuv_pixel_to_rgba(c.y, c.u, c.v);
    EXPECT_EQ(packed, c.rgb[0] | (c.rgb[1] << 8) | (c.rgb[2] << 16) | (255u << 24));
  }
  // The packed form agrees with the planar one everywhere.
  for (int y = 0; y < 256; y += 15)
    for (int u = 0; u < 256; u += 17)
      for (int v = 0; v < 256; v += 13) {
        const auto rgb = one(y, u, v);
        EXPECT_EQ(yuv_pixel_to_rgba(y, u, v), rgb[0] | (rgb[1] << 8) | (rgb[2] << 16) | (255u << 24));
      }
}

TEST(YuvLayoutTest, GreyOnlyAndHighDepth) {
  // 4:0:0: grey levels only.
  const Bytes Y = {16, 126, 235, 200};
  PlanarYuv mono{Y, {}, {}, 2, 0, 2, 2, 8, 0};
  const auto m = yuv_to_rgba(mono);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(m[4 * i] == m[4 * i + 1] && m[4 * i + 1] == m[4 * i + 2]);
  EXPECT_EQ(m[4], 128);
  // 10 bits: 1023 luma saturates to 255, chroma 1023 gives u = 127.
  auto le = [](std::uint16_t v) { return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; };
  const Bytes y10 = le(1023), u10 = le(1023), v10 = le(512);
  PlanarYuv ten{y10, u10, v10, 2, 2, 1, 1, 10, 3};
  const auto t = yuv_to_rgba(ten);
  const Bytes y8 = {255}, u8 = {255}, v8 = {128};
  PlanarYuv eight{y8, u8, v8, 1, 1, 1, 1, 8, 3};
  EXPECT_EQ(t, yuv_to_rgba(eight));
  // 12 bits: black at 16 << 4.
  const Bytes y12 = le(16 << 4), c12 = le(128 << 4);
  PlanarYuv twelve{y12, c12, c12, 2, 2, 1, 1, 12, 3};
  EXPECT_EQ(yuv_to_rgba(twelve), (Bytes{0, 0, 0, 255}));
}

// Random 4:2:0 pictures with padded strides: planar and NV12 input give the
// same pixels, for odd sizes and for sizes that use bands.
TEST(YuvLayoutTest, Nv12MatchesPlanarAcrossBands) {
  std::mt19937 rng(5);
  struct Size {
    std::uint32_t w, h;
  };
  for (const Size s : {Size{7, 5}, Size{64, 2}, Size{999, 500}, Size{1000, 500}, Size{1920, 1080}}) {
    const std::size_t ls = s.w + 3, cw = (s.w + 1) / 2, ch = (s.h + 1) / 2, cs = cw + 5;
    Bytes Y(ls * s.h), U(cs * ch), V(cs * ch), UV((2 * cw + 2) * ch);
    for (auto& b : Y) b = rng();
    for (auto& b : U) b = rng();
    for (auto& b : V) b = rng();
    const std::size_t uvs = 2 * cw + 2;
    for (std::size_t r = 0; r < ch; ++r)
      for (std::size_t i = 0; i < cw; ++i) {
        UV[r * uvs + 2 * i] = U[r * cs + i];
        UV[r * uvs + 2 * i + 1] = V[r * cs + i];
      }
    PlanarYuv p{Y, U, V, ls, cs, s.w, s.h, 8, 1};
    const auto a = yuv_to_rgba(p);
    const auto b = nv12_to_rgba(Y, ls, UV, uvs, s.w, s.h);
    ASSERT_EQ(a.size(), std::size_t(s.w) * s.h * 4);
    EXPECT_EQ(a, b) << s.w << "x" << s.h;
    // Rows converted alone give the same bytes as the banded whole.
    const std::uint32_t r0 = s.h / 3, r1 = s.h - 1;
    Bytes band(std::size_t(r1 - r0) * s.w * 4);
    convert_rows(p, r0, r1, 1, 1, s.w, band);
    EXPECT_TRUE(std::equal(band.begin(), band.end(), a.begin() + std::size_t(r0) * s.w * 4));
  }
  // Tightly packed NV12 (the graphics library's path) agrees too.
  const std::uint32_t w = 6, h = 4;
  Bytes Y(w * h), U(9), V(9), UV(w * h / 2);
  for (auto& b : Y) b = rng();
  for (std::size_t i = 0; i < 6; ++i) {
    U[i] = rng();
    V[i] = rng();
  }
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t i = 0; i < 3; ++i) {
      UV[r * w + 2 * i] = U[r * 3 + i];
      UV[r * w + 2 * i + 1] = V[r * 3 + i];
    }
  PlanarYuv p{Y, U, V, w, 3, w, h, 8, 1};
  EXPECT_EQ(yuv_to_rgba(p), nv12_to_rgba(Y, w, UV, w, w, h));
}

TEST(YuvBandTest, ThreadCounts) {
  EXPECT_EQ(band_threads(999, 500, 8), 1u);
  EXPECT_EQ(band_threads(1000, 500, 8), 8u);
  EXPECT_EQ(band_threads(1920, 1080, 16), 8u);
  EXPECT_EQ(band_threads(1920, 1080, 0), 1u);
  EXPECT_EQ(band_threads(1920, 1080, 3), 3u);
}

TEST(RgbaToI420Test, PlanesAndRedBlock) {
  const Bytes red = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  const auto r = rgba_to_i420(red, 2, 2);
  EXPECT_EQ(r.y, (Bytes{63, 63, 63, 63}));
  EXPECT_EQ(r.u, Bytes{102});
  EXPECT_EQ(r.v, Bytes{240});
  // 3x3: Y for all nine pixels, chroma from the top-left block only.
  Bytes img(3 * 3 * 4, 0);
  for (std::size_t i = 0; i < 9; ++i) img[i * 4 + 3] = 255;
  for (std::size_t i : {2u, 5u, 6u, 7u, 8u}) img[i * 4] = 255;  // outside the block: red
  const auto t = rgba_to_i420(img, 3, 3);
  EXPECT_EQ(t.y.size(), 9u);
  EXPECT_EQ(t.y[0], 16);
  EXPECT_EQ(t.y[8], 63);
  EXPECT_EQ(t.u, Bytes{128});
  EXPECT_EQ(t.v, Bytes{128});
  // White and black round-trip to their studio levels.
  const Bytes white(16, 255);
  const auto w = rgba_to_i420(white, 2, 2);
  EXPECT_EQ(w.y[0], 235);
  EXPECT_EQ(w.u[0], 128);
}

}  // namespace yuv_test
}  // namespace media::video::yuv
