/*
 * Shrinks an RGBA image with a box filter. One scale factor serves both sides, each output pixel
 * maps to a rectangle of source pixels, and the four channel sums over that rectangle are divided
 * by its area. An image that already fits comes back as a copy.
 */
#include <cmath>

#include "base/numeric.hpp"
#include "media/image/image.hpp"

namespace media::image {

DecodedImage downscale_to_fit(const DecodedImage& img, std::uint32_t max_side) {
  if (max_side == 0) max_side = 1;
  if (img.width <= max_side && img.height <= max_side) return img;
  const float s = std::min(static_cast<float>(max_side) / static_cast<float>(img.width),
                           static_cast<float>(max_side) / static_cast<float>(img.height));
  const std::uint32_t nw = std::max(1u, base::round_saturate<std::uint32_t>(static_cast<float>(img.width) * s));
  const std::uint32_t nh = std::max(1u, base::round_saturate<std::uint32_t>(s * static_cast<float>(img.height)));
  const std::uint64_t W = img.width, H = img.height;
  // Rounding the start down and the end up covers the whole source, so neighbouring boxes can
  // share a pixel: 5 pixels into 2 give [0, 3) and [2, 5). The last clamp keeps b above a, so the
  // area used as divisor is never zero.
  auto span_of = [](std::uint64_t i, std::uint64_t n, std::uint64_t src) {
    const std::uint64_t a = src * i / n;
    std::uint64_t b = (src * (i + 1) + n - 1) / n;
    b = std::min(b, src);
    b = std::max(b, a + 1);
    return std::pair{a, b};
  };
  DecodedImage out;
  out.width = nw;
  out.height = nh;
  out.rgba.reserve(std::size_t{nw} * nh * 4);
  std::uint64_t sums[4];
  for (std::uint64_t y = 0; y < nh; ++y) {
    const auto [y0, y1] = span_of(y, nh, H);
    for (std::uint64_t x = 0; x < nw; ++x) {
      const auto [x0, x1] = span_of(x, nw, W);
      sums[0] = sums[1] = sums[2] = sums[3] = 0;
      for (std::uint64_t r = y0; r < y1; ++r) {
        const std::uint8_t* p = img.rgba.data() + (r * W + x0) * 4;
        for (std::uint64_t c = x0; c < x1; ++c, p += 4) {
          sums[0] += p[0];
          sums[1] += p[1];
          sums[2] += p[2];
          sums[3] += p[3];
        }
      }
      extend_averages(out.rgba, sums, (x1 - x0) * (y1 - y0));
    }
  }
  return out;
}

void extend_averages(std::vector<std::uint8_t>& out, std::span<const std::uint64_t> sums, std::uint64_t divisor) {
  for (const std::uint64_t s : sums) out.push_back(static_cast<std::uint8_t>(s / divisor));
}

}  // namespace media::image
