#pragma once
// Conversions between AV1's YUV layouts and RGBA8, BT.709 limited range.
// The two conversions to RGBA share one 16.16 fixed-point pixel formula, so an
// NV12 frame and the same picture as planar 4:2:0 give identical pixels.
#include <cstdint>
#include <span>
#include <vector>

namespace media::video::yuv {

struct PlanarYuv {
  std::span<const std::uint8_t> y;
  std::span<const std::uint8_t> u;  // empty for 4:0:0
  std::span<const std::uint8_t> v;
  std::size_t luma_stride = 0;   // bytes
  std::size_t chroma_stride = 0; // bytes
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bits = 8;        // samples above 8 bits are 16-bit little-endian
  std::uint8_t layout = 1;       // 0 4:0:0, 1 4:2:0, 2 4:2:2, 3 4:4:4
};

// Pictures of this many pixels and more are converted in bands on threads.
inline constexpr std::uint64_t band_threshold = 500'000;

// Number of band threads for a picture given the processors the system
// reports (0 when unknown).
unsigned band_threads(std::uint32_t width, std::uint32_t height, unsigned processors) noexcept;

std::vector<std::uint8_t> yuv_to_rgba(const PlanarYuv& pic);

std::vector<std::uint8_t> nv12_to_rgba(std::span<const std::uint8_t> y, std::size_t y_stride,
                                       std::span<const std::uint8_t> uv, std::size_t uv_stride,
                                       std::uint32_t width, std::uint32_t height);

struct I420 {
  std::vector<std::uint8_t> y, u, v;
};
// The caller has checked that rgba holds width * height * 4 bytes.
I420 rgba_to_i420(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

// One pixel from raw (uncentred) 8-bit Y, U, V: R in the low byte, A = 255.
std::uint32_t yuv_pixel_to_rgba(std::uint8_t y, std::uint8_t u, std::uint8_t v) noexcept;

// Converts rows [row0, row1) of pic into out, which holds those rows only.
void convert_rows(const PlanarYuv& pic, std::uint32_t row0, std::uint32_t row1, std::uint32_t hshift,
                  std::uint32_t vshift, std::uint32_t width, std::span<std::uint8_t> out);

}  // namespace media::video::yuv
