#include "gfx/nv12.hpp"

#include <algorithm>
#include <thread>

#include "gfx/bands.hpp"

namespace gfx::bitmap {
namespace {

void convert_rows(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv, std::uint32_t w,
                  std::uint32_t row0, std::uint32_t row1, std::uint8_t* out) {
  for (std::uint32_t r = row0; r < row1; ++r) {
    const std::uint8_t* yrow = y.data() + std::size_t{r} * w;
    const std::uint8_t* crow = uv.data() + std::size_t{r / 2} * w;
    std::uint8_t* o = out + std::size_t{r} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t ci = x & ~1u;
      const Rgb c = yuv_bytes_to_rgb(yrow[x], crow[ci], crow[ci + 1]);
      o[0] = c.r;
      o[1] = c.g;
      o[2] = c.b;
      o[3] = 255;
      o += 4;
    }
  }
}

}  // namespace

std::uint32_t yuv_to_rgb(std::uint8_t y, std::uint8_t u, std::uint8_t v) noexcept {
  // Same arithmetic as yuv_bytes_to_rgb with the -128 offsets folded in.
  auto clamp8 = [](std::int32_t x) -> std::uint32_t { return static_cast<std::uint32_t>(std::clamp(x, 0, 255)); };
  const std::int32_t Y = y, U = u, V = v;
  const std::uint32_t r = clamp8((76309 * Y + 117489 * V - 16226768) >> 16);
  const std::uint32_t g = clamp8((76309 * Y - 13975 * U - 34925 * V + 5071024) >> 16);
  const std::uint32_t b = clamp8((76309 * Y + 138438 * U - 18908240) >> 16);
  return r | (g << 8) | (b << 16) | (255u << 24);
}

unsigned nv12_thread_count(std::uint32_t w, std::uint32_t h, unsigned processors) noexcept {
  if (std::uint64_t{w} * h < 500000) return 1;
  return std::clamp(processors, 1u, 8u);
}

void nv12_to_rgba_into(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv, std::uint32_t w,
                       std::uint32_t h, std::vector<std::uint8_t>& out) {
  out.resize(std::size_t{w} * h * 4);
  const unsigned t = nv12_thread_count(w, h, image::bands::available_processors());
  if (t <= 1) {
    convert_rows(y, uv, w, 0, h, out.data());
    return;
  }
  const std::uint32_t chunk = (h + t - 1) / t;
  std::vector<std::jthread> threads;
  threads.reserve(t);
  for (std::uint32_t r0 = 0; r0 < h; r0 += chunk) {
    const std::uint32_t r1 = std::min(h, r0 + chunk);
    threads.emplace_back([&, r0, r1] { convert_rows(y, uv, w, r0, r1, out.data()); });
  }
  threads.clear();  // joins
}

std::vector<std::uint8_t> nv12_to_rgba(std::span<const std::uint8_t> y, std::span<const std::uint8_t> uv,
                                       std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out;
  nv12_to_rgba_into(y, uv, w, h, out);
  return out;
}

}  // namespace gfx::bitmap
