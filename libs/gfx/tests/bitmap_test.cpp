/*
 * Checks the pixel container in its RGBA and NV12 forms: construction, identity, replacement of
 * the pixels, and reading them back. Failures are compared by their exact text, so rewording a
 * message or reordering the checks behind it breaks these tests. Buffers come from small helpers
 * sized to the stated sides, and a rejected case departs from that size only where the size
 * matters. Copies are taken before a replacement to show that they keep the old content.
 */
#include "gfx/bitmap.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace bitmap_test {

using gfx::bitmap::Bitmap;
using gfx::bitmap::make_shared_bytes;
using Bytes = std::vector<std::uint8_t>;

// Tightly packed RGBA with the given alpha in every fourth byte; the colour bytes are i * 7
// wrapped to 8 bits.
Bytes rgba(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  Bytes b(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = (i % 4 == 3) ? alpha : static_cast<std::uint8_t>(i * 7);
  return b;
}

struct BadCase {
  const char* what;
  std::uint32_t w, h;
  std::size_t len;
  const char* text;
};

TEST(Bitmap, ConstructorsRejectBadSidesAndBuffersWithExactTexts) {
  // The first two buffers have the length their sides call for (0 and 16385 * 4 bytes), so only
  // the sides can be at fault.
  const BadCase cases[] = {
      {"zero width", 0, 10, 0, "bitmap dims 0x10 outside 1..=16384"},
      {"too wide", 16385, 1, 16385 * 4, "bitmap dims 16385x1 outside 1..=16384"},
      {"short buffer", 2, 2, 15, "bitmap pixel buffer 15 bytes, expected 16 for 2x2 RGBA"},
  };
  for (const auto& c : cases) {
    auto r = Bitmap::from_rgba_vec(c.w, c.h, Bytes(c.len), false);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
    auto s = Bitmap::from_rgba(c.w, c.h, make_shared_bytes(Bytes(c.len)), false);
    ASSERT_FALSE(s) << c.what;
    EXPECT_EQ(s.error().text(), c.text) << c.what;
  }
  // The upper limit itself is accepted.
  EXPECT_TRUE(Bitmap::from_rgba_vec(16384, 1, Bytes(16384 * 4), true));
}

TEST(Bitmap, Nv12ChecksSidesThenEvennessThenPlaneSizes) {
  struct Case {
    std::uint32_t w, h;
    std::size_t y, uv;
    const char* text;
  };
  // The 3x2 case also has wrong plane sizes, yet the odd width is what gets reported. A 4x2
  // picture needs 4 * 2 luma bytes and half as many chroma bytes.
  const Case cases[] = {
      {0, 2, 0, 0, "bitmap dims 0x2 outside 1..=16384"},
      {3, 2, 5, 5, "NV12 needs even dims, got 3x2"},
      {4, 2, 8, 3, "NV12 plane sizes 8 + 3 bytes, expected 8 + 4 for 4x2"},
      {4, 2, 7, 4, "NV12 plane sizes 7 + 4 bytes, expected 8 + 4 for 4x2"},
  };
  for (const auto& c : cases) {
    auto r = Bitmap::from_nv12(c.w, c.h, make_shared_bytes(Bytes(c.y)), make_shared_bytes(Bytes(c.uv)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.text);
    // The standalone check takes only sizes and must give the same text as the constructor.
    auto k = gfx::bitmap::check_nv12(c.w, c.h, c.y, c.uv);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().text(), c.text);
  }
  auto ok = Bitmap::from_nv12(4, 2, make_shared_bytes(Bytes(8)), make_shared_bytes(Bytes(4)));
  ASSERT_TRUE(ok);
  // NV12 carries no alpha, so no flag is passed and the result is opaque.
  EXPECT_TRUE(ok->opaque());
  EXPECT_EQ(ok->format(), gfx::bitmap::Format::nv12);
}

TEST(Bitmap, OpaqueFlagScansAlphaUnlessAsserted) {
  auto px = rgba(3, 3);
  // Lowers the alpha of the last texel only, so a scan that stops early would miss it.
  px.back() = 254;
  EXPECT_FALSE(Bitmap::from_rgba_vec(3, 3, px, false)->opaque());
  EXPECT_TRUE(Bitmap::from_rgba_vec(3, 3, px, true)->opaque());
  EXPECT_TRUE(Bitmap::from_rgba_vec(3, 3, rgba(3, 3), false)->opaque());
}

TEST(Bitmap, IdsAreConsecutiveNonZeroAndSharedByClones) {
  auto a = Bitmap::from_rgba_vec(1, 1, rgba(1, 1), true).value();
  auto b = Bitmap::from_rgba_vec(1, 1, rgba(1, 1), true).value();
  EXPECT_NE(a.id(), 0u);
  // Holds only while no other bitmap is created between a and b, so keep the two constructions
  // adjacent.
  EXPECT_EQ(b.id(), a.id() + 1);
  Bitmap clone = a;
  EXPECT_EQ(clone.id(), a.id());
  EXPECT_EQ(a.version(), 0u);
  EXPECT_EQ(a.debug_text(), fmt::format("Bitmap {{ id: {}, w: 1, h: 1 }}", a.id()));
}

TEST(Bitmap, ReplaceAdvancesVersionOnlyOnSuccessAndLeavesClonesAlone) {
  // Planes for 4x2 with one luma value throughout; chroma 128 is neutral, so the pixels come out
  // grey.
  auto y = [](std::uint8_t v) { return make_shared_bytes(Bytes(8, v)); };
  auto uv = [] { return make_shared_bytes(Bytes(4, 128)); };
  auto frame = Bitmap::from_nv12(4, 2, y(16), uv()).value();
  const Bitmap before = frame;
  ASSERT_TRUE(frame.replace_nv12(y(235), uv()));
  ASSERT_TRUE(frame.replace_nv12(y(126), uv()));
  EXPECT_EQ(frame.version(), 2u);
  // One luma byte short: the call must fail and leave both the version and the planes as they
  // were.
  auto bad = frame.replace_nv12(make_shared_bytes(Bytes(7)), uv());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "NV12 plane sizes 7 + 4 bytes, expected 8 + 4 for 4x2");
  EXPECT_EQ(frame.version(), 2u);
  // Still the second replacement: luma 126 in video range gives (126 - 16) * 255 / 219, about 128.
  EXPECT_EQ(frame.sample(0, 0), (std::array<std::uint8_t, 4>{128, 128, 128, 255}));
  // The clone keeps the planes and the version it had.
  EXPECT_EQ(before.version(), 0u);
  // Luma 16 is video black.
  EXPECT_EQ(before.sample(0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(before.id(), frame.id());

  // The buffer has the right 32 bytes, so the NV12 form is the only reason to refuse it.
  auto wrong = frame.replace_opaque(make_shared_bytes(rgba(4, 2)));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "replace_opaque on an NV12 bitmap");
  // The length is checked before the form.
  EXPECT_EQ(frame.replace_opaque(make_shared_bytes(Bytes(3))).error().text(),
            "bitmap pixel buffer 3 bytes, expected 32 for 4x2 RGBA");

  auto pic = Bitmap::from_rgba_vec(4, 2, rgba(4, 2, 7), false).value();
  EXPECT_FALSE(pic.opaque());
  EXPECT_EQ(pic.replace_nv12(y(1), uv()).error().text(), "replace_nv12 on an RGBA bitmap");
  // As above, a wrong plane size is reported ahead of the wrong form.
  EXPECT_EQ(pic.replace_nv12(make_shared_bytes(Bytes(1)), uv()).error().text(),
            "NV12 plane sizes 1 + 4 bytes, expected 8 + 4 for 4x2");
  EXPECT_EQ(pic.version(), 0u);
  // The new pixels have alpha 7, yet the bitmap counts as opaque afterwards.
  ASSERT_TRUE(pic.replace_opaque(make_shared_bytes(rgba(4, 2, 7))));
  EXPECT_TRUE(pic.opaque());  // marked without scanning
  EXPECT_EQ(pic.version(), 1u);
}

TEST(Bitmap, SampleClampsAndTruncates) {
  // 3x2, texel (x, y) holds R = 10x + y.
  Bytes px(3 * 2 * 4, 255);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) px[(y * 3 + x) * 4] = static_cast<std::uint8_t>(10 * x + y);
  auto b = Bitmap::from_rgba_vec(3, 2, px, true).value();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float u, v;
    std::uint8_t r;
  };
  // The texel index is the coordinate times the side, truncated and limited to the picture: 0.34 *
  // 3 = 1.02 gives column 1 and 0.49 * 2 = 0.98 gives row 0, so R is 10. At 1.0 the index would be
  // one past the end and falls back to the last texel; NaN reads as 0.
  const Case cases[] = {{1.0f, 1.0f, 21}, {-3.0f, nan, 0},       {0.34f, 0.49f, 10},
                        {0.66f, 0.51f, 11}, {1e30f, -1e30f, 20}, {0.999f, 0.0f, 20}};
  for (const auto& c : cases) EXPECT_EQ(b.sample(c.u, c.v)[0], c.r) << c.u << "," << c.v;
}

TEST(Bitmap, BilinearMixesNeighboursAndRoundsHalfAway) {
  // Red is 0 and 100 in the top row, 200 and 101 in the bottom row.
  const Bytes px = {0, 0, 0, 255, 100, 0, 0, 255, 200, 0, 0, 255, 101, 0, 0, 255};
  auto b = Bitmap::from_rgba_vec(2, 2, px, true).value();
  // Centre mixes all four equally: (0 + 100 + 200 + 101) / 4 = 100.25.
  EXPECT_EQ(b.sample_bilinear(0.5f, 0.5f)[0], 100);
  // Corners clamp to the texels themselves.
  EXPECT_EQ(b.sample_bilinear(0.0f, 0.0f)[0], 0);
  EXPECT_EQ(b.sample_bilinear(1.0f, 1.0f)[0], 101);
  // Halfway between 100 and 101 along the right column rounds up.
  EXPECT_EQ(b.sample_bilinear(1.0f, 0.5f)[0], 101);
  EXPECT_EQ(b.sample_bilinear(0.5f, 0.5f)[3], 255);
}

TEST(Bitmap, Nv12PixelSharesChromaPerTwoByTwoBlock) {
  // 4x4: luma 126 everywhere, chroma pairs differ per block.
  Bytes y(16, 126);
  // One U, V pair per 2x2 block, row by row: the second pair colours x 2..3 of the top two rows,
  // the third x 0..1 of the bottom two.
  Bytes uv = {128, 128, 42, 26, 240, 118, 102, 240};
  auto b = Bitmap::from_nv12(4, 4, make_shared_bytes(y), make_shared_bytes(uv)).value();
  EXPECT_EQ(b.nv12_pixel(0, 0), b.nv12_pixel(1, 1));
  EXPECT_EQ(b.nv12_pixel(2, 0), b.nv12_pixel(3, 1));
  EXPECT_EQ(b.nv12_pixel(0, 2), b.nv12_pixel(1, 3));
  // With luma constant, a difference between adjacent pixels across a block edge can come only
  // from chroma.
  EXPECT_NE(b.nv12_pixel(1, 1), b.nv12_pixel(2, 1));
  EXPECT_NE(b.nv12_pixel(1, 1), b.nv12_pixel(1, 2));
  EXPECT_EQ(b.nv12_pixel(0, 0), (std::array<std::uint8_t, 4>{128, 128, 128, 255}));
  // Texels are floats on the 0..255 scale, not 0..1.
  EXPECT_EQ(b.texel(0, 0), (std::array<float, 4>{128, 128, 128, 255}));
}

}  // namespace bitmap_test
