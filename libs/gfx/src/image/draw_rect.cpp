#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "base/numeric.hpp"
#include "gfx/image/draw.hpp"

namespace gfx::image::draw {
namespace {

std::int32_t to_i32(float v) { return base::saturate_cast<std::int32_t>(v); }

// The blend of one colour at one alpha depends on the destination byte
// alone, so large translucent runs look it up instead of computing it.
struct BlendTable {
  std::uint32_t r[256], g[256], b[256];

  BlendTable(const Color& c, float alpha) {
    for (std::uint32_t d = 0; d < 256; ++d) {
      r[d] = blend_channel(d, c.r, alpha) << 16;
      g[d] = blend_channel(d, c.g, alpha) << 8;
      b[d] = blend_channel(d, c.b, alpha);
    }
  }
  void blend(std::uint32_t* first, std::uint32_t* last) const {
    for (; first != last; ++first) {
      const std::uint32_t d = *first;
      *first = r[(d >> 16) & 0xFF] | g[(d >> 8) & 0xFF] | b[d & 0xFF];
    }
  }
};

// Column range [a, b) and row range [top, bottom) of a painting pass,
// already limited to the band.
struct Area {
  std::int32_t x0, x1, y0, y1;
  [[nodiscard]] bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Pixels touched by `b` (floor/ceil), limited to the band.
Area touched(const PixelBand& band, const Rect& b) {
  return {std::max(to_i32(std::floor(b.x)), 0), std::min(to_i32(std::ceil(b.x + b.w)), band.width),
          std::max(to_i32(std::floor(b.y)), band.first_row), std::min(to_i32(std::ceil(b.y + b.h)), band.end_row)};
}

// The C library's fminf/fmaxf, results included (the smaller or larger
// value, the second one on a tie, the other one for a NaN), without a call.
inline float min_of(float a, float b) {
  if (a != a) return b;
  if (b != b) return a;
  return a < b ? a : b;
}
inline float max_of(float a, float b) {
  if (a != a) return b;
  if (b != b) return a;
  return a > b ? a : b;
}

// Signed distance to a rounded box, split so that the vertical part is
// computed once per row.
struct RoundedBox {
  float cx, cy, hw, hh, r;

  RoundedBox(const Rect& rect, float radius) {
    hw = rect.w / 2;
    hh = rect.h / 2;
    r = std::fmin(std::fmax(radius, 0.0f), std::fmin(hw, hh));
    cx = rect.x + hw;
    cy = rect.y + hh;
  }
  [[nodiscard]] float qy(float Y) const { return std::fabs(Y - cy) - hh + r; }
  [[nodiscard]] float qx(float X) const { return std::fabs(X - cx) - hw + r; }
  [[nodiscard]] float distance(float X, float qy) const {
    const float qx = this->qx(X);
    const float ox = max_of(qx, 0.0f), oy = max_of(qy, 0.0f);
    return min_of(max_of(qx, qy), 0.0f) + std::sqrt(ox * ox + oy * oy) - r;
  }
};

struct Sample {
  float coverage;
  bool interior;  // inside the run that is filled with `interior_coverage`
};

// What the scan of one row finds: the edge columns it painted with their
// coverages, in order, and the interior run [a, b) between them.
struct RowScan {
  std::vector<std::pair<std::int32_t, float>> edges;
  std::int32_t a = 0, b = 0;
  float lowest_qx = 0;  // the smallest qx of any column evaluated; -inf: one was NaN
};

// Painter of one shape. The interior test must hold on one run of columns
// around the centre (true of every shape here: the distance only grows with
// |X - cx|, in float arithmetic too), so a row is scanned from both ends
// inwards and the run in between is filled without evaluating it.
//
// Rows between the corners mostly scan alike: wherever qy <= 0 and qy <= qx
// at every column the scan evaluates, the distance is the one of qy = -inf,
// bit for bit (max(qx, qy) is qx and the vertical term is 0). That scan is
// made once and replayed on those rows.
template <class Eval>
void paint_shape(PixelBand& band, const Rect& bounds, const RoundedBox& box, const Color& colour,
                 const raster::ClipSpans* spans, Eval eval, std::optional<float> interior_coverage) {
  const Area area = touched(band, bounds);
  if (area.empty()) return;
  const float bx0 = bounds.x, bx1 = bounds.x + bounds.w, by0 = bounds.y, by1 = bounds.y + bounds.h;
  // Columns whose centres lie in the bounds (bounds included).
  std::int32_t c0 = area.x0, c1 = area.x1;
  while (c0 < c1 && !(static_cast<float>(c0) + 0.5f >= bx0)) ++c0;
  while (c1 > c0 && !(static_cast<float>(c1 - 1) + 0.5f <= bx1)) --c1;
  if (c0 >= c1) return;
  const float alpha = colour.a;
  std::optional<BlendTable> lut;  // for the interior run, built on first use

  auto scan = [&](float qy, auto&& put, auto&& evaluated) {
    std::int32_t a = c0;
    for (; a < c1; ++a) {
      evaluated(a);
      const Sample s = eval(static_cast<float>(a) + 0.5f, qy);
      if (s.interior) break;
      put(a, s.coverage);
    }
    std::int32_t b = c1;
    for (; b > a; --b) {
      evaluated(b - 1);
      const Sample s = eval(static_cast<float>(b - 1) + 0.5f, qy);
      if (s.interior) break;
      put(b - 1, s.coverage);
    }
    return std::pair{a, b};
  };
  RowScan straight;
  straight.lowest_qx = std::numeric_limits<float>::infinity();
  std::tie(straight.a, straight.b) = scan(
      -std::numeric_limits<float>::infinity(), [&](std::int32_t x, float c) { straight.edges.emplace_back(x, c); },
      [&](std::int32_t x) {
        const float qx = box.qx(static_cast<float>(x) + 0.5f);
        straight.lowest_qx = qx == qx ? min_of(straight.lowest_qx, qx) : -std::numeric_limits<float>::infinity();
      });
  const bool replay = straight.lowest_qx > -std::numeric_limits<float>::infinity();

  for (std::int32_t y = area.y0; y < area.y1; ++y) {
    const float Y = static_cast<float>(y) + 0.5f;
    if (!(Y >= by0 && Y <= by1)) continue;
    std::span<const raster::Span> row;
    if (spans) {
      row = mask_row(*spans, y);
      if (row.empty()) continue;
    }
    std::uint32_t* out = band.row(y);
    const float qy = box.qy(Y);
    auto put = [&](std::int32_t x, float c) {
      if (spans && !row_holds(row, x)) return;
      put_pixel(out[x], colour.r, colour.g, colour.b, min_of(c, 1.0f) * alpha);
    };
    std::int32_t a = straight.a, b = straight.b;
    if (replay && qy <= 0.0f && qy <= straight.lowest_qx) {
      for (const auto& [x, c] : straight.edges) put(x, c);
    } else {
      std::tie(a, b) = scan(qy, put, [](std::int32_t) {});
    }
    if (!interior_coverage || a >= b) continue;
    const float ia = std::fmin(*interior_coverage, 1.0f) * alpha;
    if (spans) {
      for (std::int32_t x = a; x < b; ++x) put(x, *interior_coverage);
    } else if (ia >= 1.0f) {
      fill_pixels(out + a, out + b, pack_rgb(colour.r, colour.g, colour.b));
    } else if (ia > 0.0f) {
      if (!lut) lut.emplace(colour, ia);
      lut->blend(out + a, out + b);
    }
  }
}

}  // namespace

namespace {

// The pixels whose centres lie in `rect`, limited to the band; with a hole,
// without the hole's pixels.
void fill_centres(PixelBand& band, const Rect& rect, const Color& colour, const PixelHole* hole) {
  const float alpha = colour.a;
  const std::int32_t y0 = std::max(to_i32(std::ceil(rect.y - 0.5f)), band.first_row);
  const std::int32_t y1 = std::min(to_i32(std::ceil(rect.y + rect.h - 0.5f)), band.end_row);
  const std::int32_t x0 = std::max(to_i32(std::ceil(rect.x - 0.5f)), 0);
  const std::int32_t x1 = std::min(to_i32(std::ceil(rect.x + rect.w - 0.5f)), band.width);
  if (y0 >= y1 || x0 >= x1 || !(alpha > 0.0f)) return;
  const std::uint32_t solid = pack_rgb(colour.r, colour.g, colour.b);
  std::optional<BlendTable> lut;
  if (alpha < 1.0f && std::int64_t{y1 - y0} * (x1 - x0) >= 1024) lut.emplace(colour, alpha);
  auto run = [&](std::uint32_t* row, std::int32_t a, std::int32_t b) {
    if (a >= b) return;
    if (alpha >= 1.0f) fill_pixels(row + a, row + b, solid);
    else if (lut) lut->blend(row + a, row + b);
    else
      for (std::int32_t x = a; x < b; ++x) row[x] = blend_rgb(row[x], colour.r, colour.g, colour.b, alpha);
  };
  for (std::int32_t y = y0; y < y1; ++y) {
    std::uint32_t* row = band.row(y);
    if (hole != nullptr && y >= hole->y0 && y < hole->y1) {
      run(row, x0, std::min(x1, hole->x0));
      run(row, std::max(x0, hole->x1), x1);
    } else {
      run(row, x0, x1);
    }
  }
}

}  // namespace

void draw_rect_around(PixelBand& band, const Rect& rect, const Color& colour, const PixelHole& hole) {
  fill_centres(band, rect, colour, &hole);
}

void draw_rect(PixelBand& band, const Rect& rect, const Color& colour, const raster::ClipSpans* spans) {
  if (!spans) return fill_centres(band, rect, colour, nullptr);
  // Under a clip path every touched row counts; the spans decide the columns.
  const std::int32_t y0 = std::max(to_i32(std::floor(rect.y)), band.first_row);
  const std::int32_t y1 = std::min(to_i32(std::ceil(rect.y + rect.h)), band.end_row);
  for (std::int32_t y = y0; y < y1; ++y) {
    for (const auto& s : mask_row(*spans, y)) {
      const float lo = std::fmax(rect.x, s.x0), hi = std::fmin(rect.x + rect.w, s.x1);
      if (!(hi > lo)) continue;
      const std::int32_t a = to_i32(std::ceil(lo - 0.5f)), b = to_i32(std::ceil(hi - 0.5f));
      for (std::int32_t x = a; x < b; ++x) blend_pixel(band, x, y, colour);
    }
  }
}

void draw_rect_outline(PixelBand& band, const Rect& rect, const Rect& clip, const Color& colour,
                       const raster::ClipSpans* spans) {
  const Rect edges[4] = {{rect.x, rect.y, rect.w, 1},
                         {rect.x, rect.y + rect.h - 1, rect.w, 1},
                         {rect.x, rect.y, 1, rect.h},
                         {rect.x + rect.w - 1, rect.y, 1, rect.h}};
  for (const auto& e : edges) draw_rect(band, intersect(e, clip), colour, spans);
}

void draw_rounded_rect(PixelBand& band, const Rect& rect, float radius, const Rect& clip, const Color& colour,
                       const raster::ClipSpans* spans) {
  if (rect.w < 0 || rect.h < 0) return;
  const Rect bounds = intersect(rect, clip);
  if (!(bounds.w > 0) || !(bounds.h > 0)) return;
  const RoundedBox box(rect, radius);
  paint_shape(
      band, bounds, box, colour, spans,
      [&](float X, float qy) {
        const float c = min_of(max_of(0.5f - box.distance(X, qy), 0.0f), 1.0f);
        return Sample{c, c == 1.0f};
      },
      1.0f);
}

void draw_rounded_outline(PixelBand& band, const Rect& rect, float radius, float width, const Rect& clip,
                          const Color& colour, const raster::ClipSpans* spans) {
  if (rect.w < 0 || rect.h < 0) return;
  const float g = 1 + width / 2;
  const Rect bounds = intersect({rect.x - g, rect.y - g, rect.w + 2 * g, rect.h + 2 * g}, clip);
  if (!(bounds.w > 0) || !(bounds.h > 0)) return;
  const RoundedBox box(rect, radius);
  const float half = width / 2 + 0.5f;
  // Inside the outline's band the coverage is 0: that run is skipped.
  paint_shape(
      band, bounds, box, colour, spans,
      [&](float X, float qy) {
        const float d = box.distance(X, qy);
        const float c = min_of(max_of(half - std::fabs(d), 0.0f), 1.0f);
        return Sample{c, d < 0 && c == 0.0f};
      },
      std::nullopt);
}

void draw_shadow(PixelBand& band, const Rect& rect, float radius, float blur, float dx, float dy, const Rect& clip,
                 const Color& colour, const raster::ClipSpans* spans) {
  if (rect.w < 0 || rect.h < 0) return;
  const float s = std::fmax(blur, 0.6f);
  const Rect S{rect.x + dx, rect.y + dy, rect.w, rect.h};
  const Rect bounds = intersect({S.x - 3 * s, S.y - 3 * s, S.w + 6 * s, S.h + 6 * s}, clip);
  if (!(bounds.w > 0) || !(bounds.h > 0)) return;
  const RoundedBox box(S, radius);
  const float two_s2 = 2 * s * s;
  paint_shape(
      band, bounds, box, colour, spans,
      [&](float X, float qy) {
        const float d = box.distance(X, qy);
        const float c = d <= 0 ? 1.0f : std::exp(-(d * d) / two_s2);
        return Sample{c, c == 1.0f};
      },
      1.0f);
}

}  // namespace gfx::image::draw
