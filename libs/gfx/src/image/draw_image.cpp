#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/numeric.hpp"
#include "gfx/image/draw.hpp"
#include "gfx/nv12.hpp"

namespace gfx::image::draw {
namespace {

std::int32_t to_i32(float v) { return base::saturate_cast<std::int32_t>(v); }

// 16.16 fixed point; saturating, NaN gives 0.
std::int64_t fixed(float f) { return base::saturate_cast<std::int64_t>(f * 65536.0f); }

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

struct CacheEntry {
  std::uint64_t id = 0;
  std::uint64_t version = 0;
  bitmap::Bitmap rgba;
};

}  // namespace

Rect intersect(const Rect& a, const Rect& b) {
  const float l = std::fmax(a.x, b.x), t = std::fmax(a.y, b.y);
  const float r = std::fmin(a.x + a.w, b.x + b.w), btm = std::fmin(a.y + a.h, b.y + b.h);
  return {l, t, std::fmax(r - l, 0.0f), std::fmax(btm - t, 0.0f)};
}

bitmap::Bitmap nv12_as_rgba(const bitmap::Bitmap& frame) {
  // Per thread: band threads painting the same frame each convert it once
  // and never share or lock a cache.
  thread_local std::vector<CacheEntry> cache;
  for (const auto& e : cache)
    if (e.id == frame.id() && e.version == frame.version()) return e.rgba;
  const auto* planes = frame.nv12_planes();
  if (!planes) broken("nv12_as_rgba on RGBA bitmap");
  auto bytes = bitmap::nv12_to_rgba(*planes->y, *planes->uv, frame.w(), frame.h());
  // Sides and lengths are those of a valid NV12 bitmap, so this cannot fail.
  auto rgba = bitmap::Bitmap::from_rgba_vec(frame.w(), frame.h(), std::move(bytes), true).value();
  cache.push_back({frame.id(), frame.version(), rgba});
  while (cache.size() > 2) cache.erase(cache.begin());
  return rgba;
}

void blit_row(PixelBand& band, const Rect& dest, const bitmap::Bitmap& bitmap, std::int32_t y, std::int32_t x_start,
              std::int32_t x_end, float v) {
  if (x_start >= x_end || y < band.first_row || y >= band.end_row) return;
  const std::uint8_t* px = bitmap.rgba_data();
  if (!px) broken("blit requires RGBA texels");
  const std::int64_t W = bitmap.w(), H = bitmap.h();

  std::int64_t sy = fixed(static_cast<float>(H) * v - 0.5f);
  sy = std::clamp<std::int64_t>(sy, 0, (H - 1) << 16);
  const std::int64_t row0 = sy >> 16;
  const std::int64_t row1 = std::min(row0 + 1, H - 1);
  const std::int64_t fy = sy & 0xFFFF;

  const std::int64_t step = fixed(static_cast<float>(W) / dest.w);
  const std::int32_t c0 = std::max(x_start, 0);
  const std::int32_t c1 = std::min(x_end, band.width);
  if (c0 >= c1) return;
  std::int64_t F = fixed((static_cast<float>(c0) + 0.5f - dest.x) / dest.w * static_cast<float>(W) - 0.5f);
  std::uint32_t* out = band.row(y);
  const std::uint8_t* r0 = px + row0 * W * 4;
  const std::uint8_t* r1 = px + row1 * W * 4;

  if (bitmap.opaque() && std::llabs(step - 65536) <= 16) {
    const std::uint8_t* src = fy < 0x8000 ? r0 : r1;
    for (std::int32_t c = c0; c < c1; ++c, F += step) {
      const std::int64_t col = std::clamp<std::int64_t>((F + 0x8000) >> 16, 0, W - 1);
      const std::uint8_t* t = src + col * 4;
      out[c] = std::uint32_t{t[0]} << 16 | std::uint32_t{t[1]} << 8 | t[2];
    }
    return;
  }

  const std::int64_t max_l = (W - 1) << 16;
  const std::int64_t wy1 = fy, wy0 = 65536 - fy;
  if (bitmap.opaque()) {
    for (std::int32_t c = c0; c < c1; ++c, F += step) {
      const std::int64_t L = std::clamp<std::int64_t>(F, 0, max_l);
      const std::int64_t a = L >> 16;
      const std::int64_t b = std::min(a + 1, W - 1);
      const std::int64_t fx = L & 0xFFFF, gx = 65536 - fx;
      const std::uint8_t *p00 = r0 + a * 4, *p01 = r0 + b * 4, *p10 = r1 + a * 4, *p11 = r1 + b * 4;
      std::uint32_t rgb = 0;
      for (int k = 0; k < 3; ++k) {
        const std::int64_t val = ((p10[k] * gx + p11[k] * fx) * wy1 + (p00[k] * gx + p01[k] * fx) * wy0) >> 32;
        rgb = rgb << 8 | static_cast<std::uint32_t>(val);
      }
      out[c] = rgb;
    }
    return;
  }

  for (std::int32_t c = c0; c < c1; ++c, F += step) {
    const std::int64_t L = std::clamp<std::int64_t>(F, 0, max_l);
    const std::int64_t a = L >> 16;
    const std::int64_t b = std::min(a + 1, W - 1);
    const std::int64_t fx = L & 0xFFFF, gx = 65536 - fx;
    const std::uint8_t *p00 = r0 + a * 4, *p01 = r0 + b * 4, *p10 = r1 + a * 4, *p11 = r1 + b * 4;
    std::int64_t ch[4];
    for (int k = 0; k < 4; ++k)
      ch[k] = ((p10[k] * gx + p11[k] * fx) * wy1 + (p00[k] * gx + p01[k] * fx) * wy0) >> 32;
    const std::int64_t A = ch[3];
    if (A == 0) continue;
    if (A == 255) {
      out[c] = static_cast<std::uint32_t>(ch[0] << 16 | ch[1] << 8 | ch[2]);
      continue;
    }
    const std::uint32_t d = out[c];
    const std::int64_t dst[3] = {(d >> 16) & 0xFF, (d >> 8) & 0xFF, d & 0xFF};
    std::uint32_t rgb = 0;
    for (int k = 0; k < 3; ++k)
      rgb = rgb << 8 | static_cast<std::uint32_t>((ch[k] * A + dst[k] * (255 - A)) / 255);
    out[c] = rgb;
  }
}

void draw_image(PixelBand& band, const Rect& dest, const bitmap::Bitmap& source, float opacity, const Rect& clip,
                const raster::ClipSpans* spans) {
  const bitmap::Bitmap bmp = source.is_nv12() ? nv12_as_rgba(source) : source;
  const Rect V = intersect(dest, clip);
  if (!(dest.w > 0) || !(dest.h > 0) || !(V.w > 0) || !(V.h > 0)) return;
  const std::int32_t y0 = std::max(to_i32(std::ceil(V.y - 0.5f)), band.first_row);
  const std::int32_t y1 = std::min(to_i32(std::ceil(V.y + V.h - 0.5f)), band.end_row);
  const std::int32_t x0 = to_i32(std::ceil(V.x - 0.5f));
  const std::int32_t x1 = to_i32(std::ceil(V.x + V.w - 0.5f));

  auto paint = [&](std::int32_t y, std::int32_t a, std::int32_t b, float v) {
    if (opacity >= 1.0f) {
      blit_row(band, dest, bmp, y, a, b, v);
      return;
    }
    for (std::int32_t x = a; x < b; ++x) {
      const float u = (static_cast<float>(x) + 0.5f - dest.x) / dest.w;
      const auto t = bmp.sample_bilinear(u, v);
      blend_pixel(band, x, y,
                  {t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, opacity * (static_cast<float>(t[3]) / 255.0f)});
    }
  };

  for (std::int32_t y = y0; y < y1; ++y) {
    const float v = (static_cast<float>(y) + 0.5f - dest.y) / dest.h;
    if (!spans) {
      paint(y, x0, x1, v);
      continue;
    }
    for (const auto& s : mask_row(*spans, y)) {
      const float a = std::fmax(V.x, s.x0), b = std::fmin(V.x + V.w, s.x1);
      if (b > a) paint(y, to_i32(std::ceil(a - 0.5f)), to_i32(std::ceil(b - 0.5f)), v);
    }
  }
}

}  // namespace gfx::image::draw
