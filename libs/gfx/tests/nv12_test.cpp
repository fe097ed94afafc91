/*
 * Converts luma and chroma samples to RGB and checks that the conversion routes agree. The
 * one-pixel yuv_to_rgb is first pinned to reference colours; it then serves as the yardstick for
 * whole frames and for rows with arbitrary start and end columns. The last test also fixes how
 * many threads a frame size gets and samples a frame large enough to be split.
 */
#include "gfx/nv12.hpp"

#include <gtest/gtest.h>

#include <array>

namespace nv12_test {

using gfx::bitmap::nv12_to_rgba;
using gfx::bitmap::yuv_to_rgb;

TEST(Nv12, Bt709LimitedRangeReferenceColours) {
  struct Case {
    std::uint8_t y, u, v;
    std::array<std::uint8_t, 3> rgb;
  };
  // In limited range luma 16 is black and 235 is white, so 0 and 255 have to clamp to the same
  // colours instead of running past the byte range.
  const Case cases[] = {
      {16, 128, 128, {0, 0, 0}},       {235, 128, 128, {255, 255, 255}}, {0, 128, 128, {0, 0, 0}},
      {255, 128, 128, {255, 255, 255}}, {63, 102, 240, {255, 1, 0}},      {173, 42, 26, {0, 255, 1}},
      {32, 240, 118, {1, 0, 255}},      {126, 128, 128, {128, 128, 128}},
  };
  for (const auto& c : cases) {
    const std::uint32_t packed = yuv_to_rgb(c.y, c.u, c.v);
    // Red sits in the lowest byte and an opaque alpha in the highest.
    const std::uint32_t want = c.rgb[0] | c.rgb[1] << 8 | c.rgb[2] << 16 | 255u << 24;
    EXPECT_EQ(packed, want) << int(c.y) << " " << int(c.u) << " " << int(c.v);
    // The plane converter agrees with the one-pixel form.
    const std::vector<std::uint8_t> yp(4, c.y), uvp = {c.u, c.v};
    const auto out = nv12_to_rgba(yp, uvp, 2, 2);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(out[i * 4 + 0], c.rgb[0]);
      EXPECT_EQ(out[i * 4 + 1], c.rgb[1]);
      EXPECT_EQ(out[i * 4 + 2], c.rgb[2]);
      EXPECT_EQ(out[i * 4 + 3], 255);
    }
  }
}

TEST(Nv12, FoldedFormulaAgreesForEveryChromaPair) {
  // yuv_to_rgb folds the offsets into its constants; check it against the
  // plane converter over all u, v at a few lumas.
  for (int y : {0, 16, 100, 235, 255}) {
    // One frame of 512 × 2 pixels holds 256 chroma pairs, so each frame covers every v for a
    // single u.
    std::vector<std::uint8_t> yp(2 * 256 * 2, static_cast<std::uint8_t>(y));
    std::vector<std::uint8_t> uv(2 * 256, 0);
    for (int u = 0; u < 256; ++u) {
      for (int v = 0; v < 256; ++v) {
        uv[2 * v] = static_cast<std::uint8_t>(u);
        uv[2 * v + 1] = static_cast<std::uint8_t>(v);
      }
      const auto out = nv12_to_rgba(yp, uv, 512, 2);
      for (int v = 0; v < 256; ++v) {
        const std::uint32_t p = yuv_to_rgb(static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(u),
                                           static_cast<std::uint8_t>(v));
        // Pair v colours pixels 2v and 2v + 1; the left one is read, at four bytes per pixel.
        const std::size_t o = static_cast<std::size_t>(2 * v) * 4;
        ASSERT_EQ(p & 0xFFFFFFu, out[o] | out[o + 1] << 8 | out[o + 2] << 16u) << y << " " << u << " " << v;
      }
    }
  }
}

TEST(Nv12, RowConversionFromAnyColumnAgreesWithTheOnePixelForm) {
  // Runs that start inside a chroma pair, end mid-run or are shorter than one pass.
  const std::uint32_t w = 70;
  std::vector<std::uint8_t> y(w), uv(w);
  for (std::uint32_t i = 0; i < w; ++i) {
    y[i] = static_cast<std::uint8_t>(i * 53 + 9);
    uv[i] = static_cast<std::uint8_t>(i * 101 + 77);
  }
  // Start is included and end is not: {17, 18} is a single pixel at an odd column, and {69, 70} is
  // the last one of the row.
  const std::pair<std::uint32_t, std::uint32_t> runs[] = {{0, 70}, {1, 70}, {5, 38}, {17, 18}, {0, 15}, {33, 49}, {69, 70}};
  for (const auto& [x0, x1] : runs) {
    std::vector<std::uint32_t> words(x1 - x0);
    std::vector<std::uint8_t> bytes((x1 - x0) * 4);
    gfx::bitmap::nv12_row_to_xrgb(y.data(), uv.data(), x0, x1, words.data());
    gfx::bitmap::nv12_row_to_rgba(y.data(), uv.data(), x0, x1, bytes.data());
    for (std::uint32_t x = x0; x < x1; ++x) {
      // Clearing the lowest bit finds the pair that a column belongs to: column 5 uses the bytes
      // at 4 and 5.
      const std::uint32_t p = yuv_to_rgb(y[x], uv[x & ~1u], uv[(x & ~1u) + 1]);
      const std::size_t i = x - x0;
      // The word form has red and blue swapped against yuv_to_rgb and a zero top byte, while the
      // byte form keeps the order and the alpha.
      ASSERT_EQ(words[i], (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF)) << x0 << " " << x;
      ASSERT_EQ(bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 | std::uint32_t(bytes[4 * i + 3]) << 24, p)
          << x0 << " " << x;
    }
  }
}

TEST(Nv12, ThreadSplitFollowsFrameSizeAndGivesTheSameBytes) {
  // Small frames stay on one thread. At 1280 × 720 the split stops at 8 even with 16 available,
  // follows a lower number such as 3, and treats 0 as 1.
  EXPECT_EQ(gfx::bitmap::nv12_thread_count(720, 480, 16), 1u);
  EXPECT_EQ(gfx::bitmap::nv12_thread_count(800, 600, 16), 1u);
  EXPECT_EQ(gfx::bitmap::nv12_thread_count(1280, 720, 16), 8u);
  EXPECT_EQ(gfx::bitmap::nv12_thread_count(1280, 720, 3), 3u);
  EXPECT_EQ(gfx::bitmap::nv12_thread_count(1280, 720, 0), 1u);

  const std::uint32_t w = 1280, h = 720;
  std::vector<std::uint8_t> y(std::size_t{w} * h), uv(std::size_t{w} * h / 2);
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i * 31 + i / w);
  for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<std::uint8_t>(i * 17 + 3);
  const auto out = nv12_to_rgba(y, uv, w, h);
  ASSERT_EQ(out.size(), std::size_t{w} * h * 4);
  // Both steps are odd, so the samples alternate between even and odd rows and columns and reach
  // both halves of a chroma pair.
  for (std::uint32_t r = 0; r < h; r += 37)
    for (std::uint32_t x = 0; x < w; x += 13) {
      // Two luma rows share a chroma row of w bytes: row 37 reads chroma row 18.
      const std::size_t ci = std::size_t{r / 2} * w + (x & ~1u);
      const std::uint32_t p = yuv_to_rgb(y[std::size_t{r} * w + x], uv[ci], uv[ci + 1]);
      const std::size_t o = (std::size_t{r} * w + x) * 4;
      ASSERT_EQ(p, out[o] | out[o + 1] << 8 | out[o + 2] << 16 | std::uint32_t(out[o + 3]) << 24);
    }
}

}  // namespace nv12_test
