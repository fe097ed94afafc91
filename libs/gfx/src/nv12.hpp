#pragma once
// BT.709 limited-range YUV to RGB in 16.16 fixed point; 4:2:0 chroma is taken
// from the nearest sample (each U, V pair serves its 2x2 block).
#include <cstdint>
#include <span>
#include <vector>

namespace gfx::bitmap {

struct Rgb {
  std::uint8_t r, g, b;
};

// One pixel from raw bytes (the chroma still carries its +128 offset).
inline Rgb yuv_bytes_to_rgb(std::uint8_t y, std::uint8_t u, std::uint8_t v) noexcept {
  const std::int32_t c = 76309 * static_cast<std::int32_t>(y) - 1188176;
  const std::int32_t uu = static_cast<std::int32_t>(u) - 128;
  const std::int32_t vv = static_cast<std::int32_t>(v) - 128;
  auto clamp8 = [](std::int32_t x) -> std::uint8_t {
    return static_cast<std::uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
  };
  return {clamp8((c + 117489 * vv) >> 16), clamp8((c - 13975 * uu - 34925 * vv) >> 16),
          clamp8((c + 138438 * uu) >> 16)};
}

// R in bits 0..7, G in 8..15, B in 16..23, 255 in 24..31.
std::uint32_t yuv_to_rgb(std::uint8_t y, std::uint8_t u, std::uint8_t v) noexcept;

// RGBA8 bytes of an NV12 frame (w, h even; plane sizes as for Bitmap). Large
// frames are converted in row chunks on scoped threads; every split gives the
// same bytes.
std::vector<std::uint8_t> nv12_to_rgba(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv,
                                       std::uint32_t w, std::uint32_t h);
// The same into `out`, resized to w * h * 4; a buffer of that size already is
// reused without being cleared first.
void nv12_to_rgba_into(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv, std::uint32_t w,
                       std::uint32_t h, std::vector<std::uint8_t>& out);

// Pixels [x0, x1) of one NV12 row (x1 at most the row's width), written from
// out[0] on: as 0x00RRGGBB words, or as R, G, B, 255 bytes. The same
// arithmetic as yuv_bytes_to_rgb, eight or sixteen pixels at a time where the
// processor allows.
void nv12_row_to_xrgb(const std::uint8_t* y_row, const std::uint8_t* uv_row, std::uint32_t x0, std::uint32_t x1,
                      std::uint32_t* out) noexcept;
void nv12_row_to_rgba(const std::uint8_t* y_row, const std::uint8_t* uv_row, std::uint32_t x0, std::uint32_t x1,
                      std::uint8_t* out) noexcept;

// Thread count used for a frame of w x h pixels given `processors` logical CPUs.
unsigned nv12_thread_count(std::uint32_t w, std::uint32_t h, unsigned processors) noexcept;

}  // namespace gfx::bitmap
