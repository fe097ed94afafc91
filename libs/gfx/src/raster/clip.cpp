/*
 * Turns clip contours into span lists per pixel row, intersects those of nested clips and caches
 * the result. A cache miss scales each stack entry to pixels, builds its mask and merges it into
 * the first one. All masks of a stack are built for the same rectangle, so their rows line up by
 * index.
 */
#include "gfx/raster/clip.hpp"

#include <algorithm>
#include <cmath>

#include "base/numeric.hpp"
#include "gfx/raster/scan.hpp"

namespace gfx::raster {

ClipSpans ClipSpans::build(const Contours& contours, Rect clip) {
  ClipSpans out;
  // Partly covered rows are included: y = 2.5 with h = 3 gives rows 2 to 5.
  const std::int32_t first = base::saturate_cast<std::int32_t>(std::floor(clip.y));
  const std::int32_t last = base::saturate_cast<std::int32_t>(std::ceil(clip.y + clip.h));
  out.first_row = first;
  // Saturated ends can lie further apart than 32 bits can hold, hence the wider type.
  const std::int64_t count = static_cast<std::int64_t>(last) - first;
  if (count < 1) return out;
  out.rows.resize(static_cast<std::size_t>(count));
  scan::centre_rows(contours, false, clip, [&](std::int32_t y, float u, float v) {
    const std::int64_t r = static_cast<std::int64_t>(y) - first;
    if (r >= 0 && r < count) out.rows[static_cast<std::size_t>(r)].push_back({u, v});
  });
  return out;
}

const std::vector<Span>* ClipSpans::row(std::int32_t y) const noexcept {
  const std::int64_t r = static_cast<std::int64_t>(y) - first_row;
  if (r < 0 || r >= static_cast<std::int64_t>(rows.size())) return nullptr;
  const auto& spans = rows[static_cast<std::size_t>(r)];
  // A row without spans also gives null, so callers need one test.
  return spans.empty() ? nullptr : &spans;
}

bool ClipSpans::contains(float x, float y) const noexcept {
  const std::vector<Span>* spans = row(base::saturate_cast<std::int32_t>(std::floor(y)));
  if (spans == nullptr) return false;
  const std::int64_t px = base::saturate_cast<std::int32_t>(std::floor(x));
  for (Span s : *spans) {
    // The first pixel whose centre is at or past x0. A span 1.5 to 4.5 holds pixels 1, 2 and 3;
    // the centre 4.5 is excluded.
    const std::int64_t a = base::saturate_cast<std::int32_t>(std::ceil(s.x0 - 0.5f));
    const std::int64_t b = base::saturate_cast<std::int32_t>(std::ceil(s.x1 - 0.5f));
    if (a <= px && px < b) return true;
  }
  return false;
}

namespace {

ClipSpans mask_of(const Contours& contours, float sx, float sy, Rect clip) {
  // The contours are shared and const, so a copy is scaled.
  Contours scaled = contours;
  for (Contour& c : scaled) {
    for (Vec2& p : c) p = {p.x * sx, p.y * sy};
  }
  return ClipSpans::build(scaled, clip);
}

}  // namespace

ClipSpans clip_mask(std::span<const ClipContours> stack, float sx, float sy, Rect clip) {
  ClipSpans acc = mask_of(*stack.front(), sx, sy, clip);
  std::vector<Span> merged;
  for (std::size_t i = 1; i < stack.size(); ++i) {
    const ClipSpans next = mask_of(*stack[i], sx, sy, clip);
    for (std::size_t r = 0; r < acc.rows.size(); ++r) {
      merged.clear();
      for (Span a : acc.rows[r]) {
        for (Span b : next.rows[r]) {
          // [0, 10) and [4, 20) leave [4, 10); spans that merely touch leave nothing.
          const Span o{std::fmax(a.x0, b.x0), std::fmin(a.x1, b.x1)};
          if (o.x0 < o.x1) merged.push_back(o);
        }
      }
      // The swap hands the old row's storage to `merged` for reuse.
      acc.rows[r].swap(merged);
    }
  }
  return acc;
}

std::shared_ptr<const ClipSpans> MaskCache::get(std::span<const ClipContours> stack, float sx, float sy,
                                                 Rect clip) {
  if (stack.empty()) return nullptr;
  const ClipContours& inner = stack.back();
  for (const Entry& e : entries_) {
    // Shared pointers compare by address. The scale and outer entries are not compared, so within
    // one cache an innermost record must keep the same stack and scale; clear the cache when they
    // change.
    if (e.innermost == inner && e.clip == clip) return e.mask;
  }
  auto mask = std::make_shared<const ClipSpans>(clip_mask(stack, sx, sy, clip));
  entries_.push_back({inner, clip, mask});
  return mask;
}

}  // namespace gfx::raster
