#pragma once
// The target of the CPU painters: consecutive rows of the 0x00RRGGBB frame
// buffer owned by one painting thread, and the one store-or-blend rule that
// every painter uses.
#include <cmath>
#include <cstdint>
#include <cwchar>
#include <span>

#include "gfx/scene/geometry.hpp"

namespace gfx::image {

struct PixelBand {
  std::span<std::uint32_t> pixels;  // row-major, starting at first_row
  std::int32_t width = 0;           // pixels per frame row, also the stride
  std::int32_t first_row = 0;       // frame row of pixels[0]
  std::int32_t end_row = 0;         // frame row after the band's last row

  [[nodiscard]] bool contains(std::int32_t x, std::int32_t y) const noexcept {
    return x >= 0 && x < width && y >= first_row && y < end_row;
  }
  [[nodiscard]] std::uint32_t& at(std::int32_t x, std::int32_t y) noexcept {
    return pixels[static_cast<std::size_t>(y - first_row) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  [[nodiscard]] std::uint32_t* row(std::int32_t y) noexcept {
    return pixels.data() + static_cast<std::size_t>(y - first_row) * static_cast<std::size_t>(width);
  }
};

// trunc(clamp(c, 0, 1) * 255); NaN gives 0.
inline std::uint32_t channel_byte(float c) noexcept {
  if (!(c > 0.0f)) return 0;
  if (c >= 1.0f) return 255;
  return static_cast<std::uint32_t>(c * 255.0f);
}

inline std::uint32_t pack_rgb(float r, float g, float b) noexcept {
  return channel_byte(r) << 16 | channel_byte(g) << 8 | channel_byte(b);
}

// Source-over of one channel: o = dst/255 * (1 - a) + c * a with c unclamped,
// stored as trunc(clamp(o, 0, 1) * 255).
inline std::uint32_t blend_channel(std::uint32_t dst, float c, float a) noexcept {
  const float o = static_cast<float>(dst) / 255.0f * (1.0f - a) + c * a;
  return channel_byte(o);
}

inline std::uint32_t blend_rgb(std::uint32_t dst, float r, float g, float b, float a) noexcept {
  return blend_channel((dst >> 16) & 0xFF, r, a) << 16 | blend_channel((dst >> 8) & 0xFF, g, a) << 8 |
         blend_channel(dst & 0xFF, b, a);
}

// Stores one value in [first, last). wchar_t is 32 bits here, and the C
// library's wide fill is vectorised where a plain loop is not at -O2.
inline void fill_pixels(std::uint32_t* first, std::uint32_t* last, std::uint32_t value) noexcept {
  static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));
  if (last > first)
    std::wmemset(reinterpret_cast<wchar_t*>(first), static_cast<wchar_t>(value), static_cast<std::size_t>(last - first));
}

// Writes one pixel with the store-or-blend rule at alpha `a`: a >= 1 stores,
// 0 < a < 1 blends, anything else (NaN included) leaves the pixel.
inline void put_pixel(std::uint32_t& px, float r, float g, float b, float a) noexcept {
  if (a >= 1.0f)
    px = pack_rgb(r, g, b);
  else if (a > 0.0f)
    px = blend_rgb(px, r, g, b, a);
}

}  // namespace gfx::image

namespace gfx::image::draw {

inline void blend_pixel(PixelBand& band, std::int32_t x, std::int32_t y, const scene::Color& colour) noexcept {
  if (!band.contains(x, y)) return;
  put_pixel(band.at(x, y), colour.r, colour.g, colour.b, colour.a);
}

}  // namespace gfx::image::draw
