/*
 * Converts planar or NV12 YUV pictures to RGBA8, and RGBA8 back to 4:2:0 planes. On the way to
 * RGBA the whole output is allocated first, then banded splits the rows and a row converter fills
 * each band through put_pixel; tightly packed NV12 of even size goes to the graphics library
 * instead. Bands share the source for reading and write to separate row ranges, so they need no
 * locking. Strides and plane lengths are used without checks, so the caller must pass planes that
 * cover the picture.
 */
#include "media/video/yuv.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/thread.hpp"
#include "gfx/nv12.hpp"

namespace media::video::yuv {
namespace {

// The casts to a byte wrap instead of clamping, so y8 must be in 0..255 and u, v in -128..127.
// Adding 128 restores the stored byte: chroma 200 arrives as 72 and goes out as 200.
inline void put_pixel(std::uint8_t* o, std::int32_t y8, std::int32_t u, std::int32_t v) noexcept {
  // Same formula as the graphics library's NV12 conversion; u, v are centred.
  const gfx::bitmap::Rgb c = gfx::bitmap::yuv_bytes_to_rgb(static_cast<std::uint8_t>(y8),
                                                           static_cast<std::uint8_t>(u + 128),
                                                           static_cast<std::uint8_t>(v + 128));
  o[0] = c.r;
  o[1] = c.g;
  o[2] = c.b;
  o[3] = 255;
}

// Right shifts that turn a luma column and row into a chroma column and row. Layout 0 also gets
// {0, 0}, which has no effect because convert_rows reads no chroma for it.
std::pair<std::uint32_t, std::uint32_t> shifts(std::uint8_t layout) noexcept {
  switch (layout) {
    case 1: return {1, 1};
    case 2: return {1, 0};
    default: return {0, 0};
  }
}

inline std::uint32_t le16(const std::uint8_t* p) noexcept { return p[0] | (std::uint32_t{p[1]} << 8); }

// Runs body(row0, row1) over the rows, in bands on scoped threads for large pictures.
template <class F>
void banded(std::uint32_t width, std::uint32_t height, F&& body) {
  const unsigned n = band_threads(width, height, std::thread::hardware_concurrency());
  if (n <= 1) {
    body(0u, height);
    return;
  }
  // Rounded up so that n bands always cover the picture: 1081 rows on 8 threads give bands of 136,
  // the last one holding 129.
  const std::uint32_t rows = (height + n - 1) / n;
  base::ScopedThreads threads("media-yuv");  // a band refused a thread is converted here
  for (std::uint32_t r0 = 0; r0 < height; r0 += rows) {
    const std::uint32_t r1 = std::min(height, r0 + rows);
    // r0 is copied because the loop goes on changing it; body is held by reference and must
    // outlive the bands.
    threads.run([&body, r0, r1] { body(r0, r1); });
  }
}

void nv12_rows(std::span<const std::uint8_t> y, std::size_t y_stride, std::span<const std::uint8_t> uv,
               std::size_t uv_stride, std::uint32_t width, std::uint32_t row0, std::uint32_t row1,
               std::uint8_t* out) {
  for (std::uint32_t r = row0; r < row1; ++r) {
    const std::uint8_t* yr = y.data() + std::size_t{r} * y_stride;
    const std::uint8_t* cr = uv.data() + std::size_t{r / 2} * uv_stride;
    std::uint8_t* o = out + std::size_t{r - row0} * width * 4;
    for (std::uint32_t c = 0; c < width; ++c, o += 4) {
      // Clearing the low bit finds the U byte of the pair that two columns share: columns 6 and 7
      // both read bytes 6 and 7. With an odd width the last column still reads a full pair, so a
      // row 5 pixels wide needs 6 chroma bytes.
      const std::uint32_t p = c & ~1u;
      put_pixel(o, yr[c], std::int32_t{cr[p]} - 128, std::int32_t{cr[p + 1]} - 128);
    }
  }
}

}  // namespace

unsigned band_threads(std::uint32_t width, std::uint32_t height, unsigned processors) noexcept {
  // The product is taken in 64 bits so that large sizes cannot wrap below the threshold. 640x480
  // is 307,200 pixels and stays on one thread; 1920x1080 is split.
  if (std::uint64_t{width} * height < band_threshold) return 1;
  if (processors == 0) return 1;
  return std::min(processors, 8u);
}

void convert_rows(const PlanarYuv& pic, std::uint32_t row0, std::uint32_t row1, std::uint32_t hshift,
                  std::uint32_t vshift, std::uint32_t width, std::span<std::uint8_t> out) {
  const bool chroma = pic.layout != 0;
  if (pic.bits <= 8) {
    for (std::uint32_t r = row0; r < row1; ++r) {
      const std::uint8_t* yr = pic.y.data() + std::size_t{r} * pic.luma_stride;
      std::uint8_t* o = out.data() + std::size_t{r - row0} * width * 4;
      const std::size_t crow = pic.chroma_stride * (r >> vshift);
      for (std::uint32_t c = 0; c < width; ++c, o += 4) {
        // Zero is neutral once chroma is centred, so a picture without chroma planes comes out
        // grey.
        std::int32_t u = 0, v = 0;
        if (chroma) {
          const std::size_t k = crow + (c >> hshift);
          u = std::int32_t{pic.u[k]} - 128;
          v = std::int32_t{pic.v[k]} - 128;
        }
        put_pixel(o, yr[c], u, v);
      }
    }
    return;
  }
  const std::uint32_t shift = pic.bits - 8;
  // Half a step, so the shift rounds to nearest. More than 8 bits means shift is at least 1, which
  // keeps this shift count valid.
  const std::uint32_t half = 1u << (shift - 1);
  // Narrows a sample to 8 bits and centres it. For 10 bits, 512 gives (512 + 2) >> 2 = 128, hence
  // 0, while 1023 rounds up to 256 and is held at 127.
  auto chroma8 = [&](std::uint32_t s) -> std::int32_t {
    const std::uint32_t x = (s + half) >> shift;
    return x < 255 ? static_cast<std::int32_t>(x) - 128 : 127;
  };
  for (std::uint32_t r = row0; r < row1; ++r) {
    const std::uint8_t* yr = pic.y.data() + std::size_t{r} * pic.luma_stride;
    std::uint8_t* o = out.data() + std::size_t{r - row0} * width * 4;
    const std::size_t crow = pic.chroma_stride * (r >> vshift);
    for (std::uint32_t c = 0; c < width; ++c, o += 4) {
      const std::int32_t y8 = static_cast<std::int32_t>(std::min((le16(yr + 2 * std::size_t{c}) + half) >> shift, 255u));
      std::int32_t u = 0, v = 0;
      if (chroma) {
        // The stride is already in bytes, so just the column is doubled for 16-bit samples.
        const std::size_t k = crow + 2 * std::size_t{c >> hshift};
        u = chroma8(le16(pic.u.data() + k));
        v = chroma8(le16(pic.v.data() + k));
      }
      put_pixel(o, y8, u, v);
    }
  }
}

std::vector<std::uint8_t> yuv_to_rgba(const PlanarYuv& pic) {
  std::vector<std::uint8_t> out(std::size_t{pic.width} * pic.height * 4, 0);
  const auto [hs, vs] = shifts(pic.layout);
  const std::size_t row_bytes = std::size_t{pic.width} * 4;
  banded(pic.width, pic.height, [&](std::uint32_t r0, std::uint32_t r1) {
    convert_rows(pic, r0, r1, hs, vs, pic.width,
                 std::span(out).subspan(r0 * row_bytes, (r1 - r0) * row_bytes));
  });
  return out;
}

std::vector<std::uint8_t> nv12_to_rgba(std::span<const std::uint8_t> y, std::size_t y_stride,
                                       std::span<const std::uint8_t> uv, std::size_t uv_stride,
                                       std::uint32_t width, std::uint32_t height) {
  // The library call takes no strides, so it fits only when rows have no padding and both sides
  // are even.
  if (y_stride == width && uv_stride == width && width % 2 == 0 && height % 2 == 0)
    return gfx::bitmap::nv12_to_rgba(y, uv, width, height);
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4, 0);
  banded(width, height, [&](std::uint32_t r0, std::uint32_t r1) {
    nv12_rows(y, y_stride, uv, uv_stride, width, r0, r1, out.data() + std::size_t{r0} * width * 4);
  });
  return out;
}

std::uint32_t yuv_pixel_to_rgba(std::uint8_t y, std::uint8_t u, std::uint8_t v) noexcept {
  return gfx::bitmap::yuv_to_rgb(y, u, v);
}

I420 rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  // Clamps before the cast, since converting an out-of-range float to a byte is undefined.
  auto clamp_round = [](float x) -> std::uint8_t {
    const float r = std::round(x);
    return static_cast<std::uint8_t>(r < 0.0f ? 0.0f : (r > 255.0f ? 255.0f : r));
  };
  // Rounded down: an odd last column or row counts towards luma but not chroma.
  const std::uint32_t cw = width / 2, ch = height / 2;
  I420 out{std::vector<std::uint8_t>(std::size_t{width} * height, 0),
           std::vector<std::uint8_t>(std::size_t{cw} * ch, 128), std::vector<std::uint8_t>(std::size_t{cw} * ch, 128)};
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint8_t* p = rgba.data() + std::size_t{r} * width * 4;
    std::uint8_t* yo = out.y.data() + std::size_t{r} * width;
    for (std::uint32_t c = 0; c < width; ++c, p += 4) {
      const float R = p[0], G = p[1], B = p[2];
      // White gives 0.8588 * 255 + 16, which rounds to 235; black gives 16.
      yo[c] = clamp_round(0.062f * B + (0.1826f * R + 0.6142f * G) + 16.0f);
    }
  }
  for (std::uint32_t j = 0; j < ch; ++j) {
    for (std::uint32_t i = 0; i < cw; ++i) {
      float R = 0, G = 0, B = 0;
      for (std::uint32_t dy = 0; dy < 2; ++dy)
        for (std::uint32_t dx = 0; dx < 2; ++dx) {
          const std::uint8_t* p = rgba.data() + ((std::size_t{2 * j + dy} * width) + 2 * i + dx) * 4;
          R += p[0];
          G += p[1];
          B += p[2];
        }
      R *= 0.25f;
      G *= 0.25f;
      B *= 0.25f;
      // The three weights sum to zero here and for V, so any grey block gives 128.
      out.u[std::size_t{j} * cw + i] = clamp_round((-0.1006f * R + -0.3386f * G) + 0.4392f * B + 128.0f);
      out.v[std::size_t{j} * cw + i] = clamp_round((0.4392f * R + -0.3989f * G) + -0.0403f * B + 128.0f);
    }
  }
  return out;
}

}  // namespace media::video::yuv
