#pragma once
// A small frame buffer with one band over all of it, for painter tests.
#include <cstdint>
#include <vector>

#include "gfx/image/pixel.hpp"

namespace gfx_test {

struct Frame {
  std::int32_t w, h;
  std::vector<std::uint32_t> px;

  Frame(std::int32_t width, std::int32_t height, std::uint32_t fill = 0)
      : w(width), h(height), px(static_cast<std::size_t>(width * height), fill) {}

  gfx::image::PixelBand band() { return {px, w, 0, h}; }
  // Rows [first, end) only.
  gfx::image::PixelBand rows(std::int32_t first, std::int32_t end) {
    return {std::span(px).subspan(static_cast<std::size_t>(first * w), static_cast<std::size_t>((end - first) * w)), w,
            first, end};
  }
  std::uint32_t at(std::int32_t x, std::int32_t y) const { return px[static_cast<std::size_t>(y * w + x)]; }
  std::uint32_t red(std::int32_t x, std::int32_t y) const { return at(x, y) >> 16 & 0xFF; }
  // Number of pixels that differ from `v`.
  int count_not(std::uint32_t v) const {
    int n = 0;
    for (auto p : px) n += p != v;
    return n;
  }
};

}  // namespace gfx_test
