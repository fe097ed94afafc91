/*
 * Rasterises filled contours into runs of coverage and blends runs into a band of pixels.
 * fill_coverage samples four lines per pixel row, sums their horizontal coverage with
 * accumulate_span and passes stretches of equal 8-bit coverage to a callback. blend_run takes such
 * runs, cuts them to the band and the optional mask, and picks a solid fill, a lookup table or
 * per-pixel blending. The table lives in the sink and is rewritten while painting, so concurrent
 * painters need separate caches.
 */
#include "gfx/raster/fill.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/numeric.hpp"
#include "gfx/raster/clip.hpp"
#include "gfx/raster/scan.hpp"

namespace gfx::raster {

void accumulate_span(std::span<float> row, std::int32_t first, float x0, float x1, float weight) {
  const std::int64_t lo = base::saturate_cast<std::int32_t>(std::floor(x0));
  // For 1.25 to 4.5 the pixels are 1 to 4, with coverage 0.75, 1, 1 and 0.5. The max keeps hi from
  // falling below lo when both ends are the same whole number.
  const std::int64_t hi = std::max<std::int64_t>(base::saturate_cast<std::int32_t>(std::ceil(x1)) - 1, lo);
  const std::int64_t row_end = static_cast<std::int64_t>(first) + static_cast<std::int64_t>(row.size());
  // Cutting to the row keeps px - first a valid index. If nothing is left, to < from and the loop
  // below does not run.
  const std::int64_t from = std::max<std::int64_t>(lo, first);
  const std::int64_t to = std::min<std::int64_t>(hi, row_end - 1);
  const auto partial = [&](std::int64_t px) {
    const auto fx = static_cast<float>(px);
    const float c = std::clamp(std::fmin(x1, fx + 1.0f) - std::fmax(x0, fx), 0.0f, 1.0f);
    row[static_cast<std::size_t>(px - first)] += weight * c;
  };
  // Far from the origin px + 1 may round to px; keep the exact formula there.
  constexpr std::int64_t kExact = std::int64_t{1} << 23;
  // Fewer than three pixels have no interior worth a block loop.
  if (to - from < 2 || from < -kExact || to > kExact) {
    for (std::int64_t px = from; px <= to; ++px) partial(px);
    return;
  }
  // Pixels strictly between the ends are covered whole (coverage exactly 1),
  // so they take the weight as it is.
  partial(from);
  float* inner = row.data() + (from + 1 - first);
  const std::int64_t n = to - from - 1;
  std::int64_t i = 0;
  // Blocks of eight so that the adds vectorise.
  for (; i + 8 <= n; i += 8) {
    for (int j = 0; j < 8; ++j) inner[i + j] += weight;
  }
  for (; i < n; ++i) inner[i] += weight;
  partial(to);
}

namespace detail {

namespace {

bool all_full(const float* c) {
  bool all = true;
  // Tests all eight without an early exit, which keeps the loop free of branches.
  for (int j = 0; j < 8; ++j) all &= c[j] >= 1.0f;
  return all;
}

}  // namespace

void fill_coverage(const Contours& contours, bool even_odd, Rect clip, RunFn fn, void* sink) {
  float xmin = std::numeric_limits<float>::infinity();
  float xmax = -xmin;
  float ymin = xmin;
  float ymax = -xmin;
  bool any = false;
  for (const Contour& c : contours) {
    for (Vec2 p : c) {
      any = true;
      xmin = std::fmin(xmin, p.x);
      xmax = std::fmax(xmax, p.x);
      ymin = std::fmin(ymin, p.y);
      ymax = std::fmax(ymax, p.y);
    }
  }
  if (!any) return;

  // The coverage row spans just the overlap of the contours' bounds and the clip, so its column 0
  // is pixel x0.
  const float left = std::fmax(xmin, clip.x);
  const float right = std::fmin(xmax, clip.x + clip.w);
  const std::int32_t x0 = base::saturate_cast<std::int32_t>(std::floor(left));
  const std::int32_t x1 = base::saturate_cast<std::int32_t>(std::ceil(right));
  const std::int64_t width = static_cast<std::int64_t>(x1) - x0;
  if (width < 1) return;
  std::vector<float> cov(static_cast<std::size_t>(width), 0.0f);

  const float top = std::fmax(ymin, clip.y);
  const float bottom = std::fmin(ymax, clip.y + clip.h);
  scan::ActiveEdges active(scan::edges_of(contours));
  std::vector<scan::Crossing> xs;
  std::vector<Span> found;
  // Column ranges of the coverage row that the last touched row wrote; only
  // they are cleared and scanned, every other column holds 0.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  std::vector<std::pair<std::int64_t, std::int64_t>> dirty;

  // y is 64-bit so that stepping past INT32_MAX ends the loop instead of overflowing.
  for (std::int64_t y = base::saturate_cast<std::int32_t>(std::floor(top));
       static_cast<float>(y) < bottom && y <= INT32_MAX; ++y) {
    const auto fy = static_cast<float>(y);
    // The bounds are the first and last of the row's sample lines, 0.125, 0.375, 0.625 and 0.875,
    // so one edge list serves all four.
    const std::vector<scan::Edge>& row_edges = active.between(fy + 0.125f, fy + 0.875f);
    if (row_edges.empty()) continue;
    for (auto [a, b] : dirty) std::fill(cov.begin() + a, cov.begin() + b, 0.0f);
    dirty.clear();
    ranges.clear();
    for (int k = 0; k < 4; ++k) {
      const float s = fy + (static_cast<float>(k) + 0.5f) * 0.25f;
      // A clip top at 10.5 drops the lines at 10.125 and 10.375, so row 10 reaches at most half
      // coverage.
      if (s < top || s >= bottom) continue;
      scan::crossings(row_edges, s, xs);
      found.clear();
      scan::spans(xs, even_odd, found);
      for (Span sp : found) {
        const float u = std::fmax(sp.x0, left);
        const float v = std::fmin(sp.x1, right);
        if (!(u < v)) continue;
        // 0.25 is exact in binary, so four full lines sum to exactly 1 and pass the tests against
        // 1.0 below.
        accumulate_span(cov, x0, u, v, 0.25f);
        const std::int64_t a = static_cast<std::int64_t>(base::saturate_cast<std::int32_t>(std::floor(u))) - x0;
        const std::int64_t b = static_cast<std::int64_t>(base::saturate_cast<std::int32_t>(std::ceil(v))) - x0;
        const std::int64_t ca = std::clamp<std::int64_t>(a, 0, width);
        // Matches the columns accumulate_span writes, including its minimum of one pixel. A
        // written column missing from the ranges would carry its coverage into later rows.
        const std::int64_t cb = std::clamp<std::int64_t>(std::max(b, a + 1), 0, width);
        if (ca < cb) ranges.emplace_back(ca, cb);
      }
    }
    if (ranges.empty()) continue;
    // Merge overlapping and touching ranges, so that runs come out as one
    // left-to-right scan of the row would give them.
    std::sort(ranges.begin(), ranges.end());
    for (auto r : ranges) {
      if (!dirty.empty() && r.first <= dirty.back().second) {
        dirty.back().second = std::max(dirty.back().second, r.second);
      } else {
        dirty.push_back(r);
      }
    }
    // Runs of equal 8-bit coverage; coverage 0 is not handed on.
    for (auto [lo, hi] : dirty) {
      // -1 equals no coverage value, so the first pixel starts a run, and flush ignores it.
      int run_alpha = -1;
      std::int64_t run_start = lo;
      const auto flush = [&](std::int64_t end) {
        if (run_alpha > 0) {
          fn(sink, static_cast<std::int32_t>(y), static_cast<std::int32_t>(x0 + run_start),
             static_cast<std::int32_t>(x0 + end), static_cast<float>(run_alpha) / 255.0f);
        }
      };
      for (std::int64_t i = lo; i < hi; ++i) {
        // Skipping is allowed only inside a full run: the skipped pixels extend it without
        // changing run_alpha or run_start.
        if (run_alpha == 255) {
          // Skip whole blocks of full coverage.
          while (i + 8 <= hi && all_full(cov.data() + i)) i += 8;
          if (i >= hi) break;
        }
        const float c = cov[static_cast<std::size_t>(i)];
        // The negated test sends NaN to 0. A coverage of 0.5 rounds from 127.5 to 128.
        const int a =
            c >= 1.0f ? 255 : !(c > 0.0f) ? 0 : std::clamp(static_cast<int>(std::round(c * 255.0f)), 0, 255);
        if (a != run_alpha) {
          flush(i);
          run_alpha = a;
          run_start = i;
        }
      }
      // Merged ranges have at least one untouched column between them, so ending the run here
      // splits no run in two.
      flush(hi);
    }
  }
}

void fill_centres(const Contours& contours, bool even_odd, Rect clip, SpanFn fn, void* sink) {
  scan::centre_rows(contours, even_odd, clip, [&](std::int32_t y, float u, float v) { fn(sink, y, u, v); });
}

}  // namespace detail

namespace {
// Filling the table takes 3 * 256 = 768 channel blends, so runs shorter than this are blended
// directly.
constexpr std::int64_t kTableRun = 64;
}  // namespace

void blend_run(const PixelSink& sink, std::int32_t y, std::int32_t x0, std::int32_t x1, float alpha) {
  image::PixelBand& band = *sink.band;
  if (y < band.first_row || y >= band.end_row) return;
  // Colour opacity times coverage: 0.5 at coverage 128/255 gives about 0.25.
  const float a = sink.color.a * alpha;
  const scene::Color& c = sink.color;
  std::uint32_t* row = band.row(y);
  const auto paint = [&](std::int64_t from, std::int64_t to) {
    // Runs may start left of the band or end right of it; they are cut before the row is indexed.
    from = std::max<std::int64_t>(from, 0);
    to = std::min<std::int64_t>(to, band.width);
    if (from >= to) return;
    if (a >= 1.0f) {
      // Nothing of the destination shows through, so it is overwritten without being read.
      const std::uint32_t v = image::pack_rgb(c.r, c.g, c.b);
      image::fill_pixels(row + from, row + to, v);
    } else if (a > 0.0f && to - from >= kTableRun) {
      // Each channel's result depends only on the destination byte: one
      // table per alpha instead of a division per pixel and channel.
      if (!sink.cache.valid || sink.cache.alpha != a) {
        // The entries depend on the colour as well, but the test above compares alpha alone.
        // Whoever changes a sink's colour must also clear `valid`.
        for (std::uint32_t d = 0; d < 256; ++d) {
          sink.cache.lut[0][d] = static_cast<std::uint8_t>(image::blend_channel(d, c.r, a));
          sink.cache.lut[1][d] = static_cast<std::uint8_t>(image::blend_channel(d, c.g, a));
          sink.cache.lut[2][d] = static_cast<std::uint8_t>(image::blend_channel(d, c.b, a));
        }
        sink.cache.alpha = a;
        sink.cache.valid = true;
      }
      const auto& t = sink.cache.lut;
      for (std::int64_t x = from; x < to; ++x) {
        const std::uint32_t d = row[x];
        row[x] = std::uint32_t{t[0][(d >> 16) & 0xFF]} << 16 | std::uint32_t{t[1][(d >> 8) & 0xFF]} << 8 |
                 t[2][d & 0xFF];
      }
    } else {
      // Takes the short runs, and also any run whose alpha is not above 0.
      for (std::int64_t x = from; x < to; ++x) image::put_pixel(row[x], c.r, c.g, c.b, a);
    }
  };
  if (sink.mask == nullptr) {
    paint(x0, x1);
    return;
  }
  const std::vector<Span>* spans = sink.mask->row(y);
  // No mask spans on this row means that nothing of the run is visible.
  if (spans == nullptr) return;
  for (Span m : *spans) {
    const float lo = std::fmax(static_cast<float>(x0), m.x0);
    const float hi = std::fmin(static_cast<float>(x1), m.x1);
    // Mask edges are rounded to whole pixels, so the mask adds no partial coverage: a run 0 to 5
    // under a span 2.3 to 7.8 paints pixels 2, 3 and 4.
    if (hi > lo) paint(base::round_saturate<std::int32_t>(lo), base::round_saturate<std::int32_t>(hi));
  }
}

void PixelSink::operator()(std::int32_t y, std::int32_t x0, std::int32_t x1, float alpha) const {
  blend_run(*this, y, x0, x1, alpha);
}

}  // namespace gfx::raster
