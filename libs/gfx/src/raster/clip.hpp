#pragma once
// Clip paths as per-row span lists. A mask is built once per clip path and
// painting pass and then shared read-only by everything drawn under it.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gfx/geometry.hpp"
#include "gfx/path.hpp"

namespace gfx::raster {

struct Span {
  float x0 = 0.0f;
  float x1 = 0.0f;  // exclusive
  friend bool operator==(const Span&, const Span&) = default;
};

struct ClipSpans {
  std::vector<std::vector<Span>> rows;  // row r is pixel row first_row + r
  std::int32_t first_row = 0;

  // Spans of every pixel row of `clip` whose centre lies inside the
  // contours (non-zero rule), clipped to `clip`.
  static ClipSpans build(const Contours& contours, Rect clip);

  // The spans of pixel row y, or null when the row is outside the mask.
  [[nodiscard]] const std::vector<Span>* row(std::int32_t y) const noexcept;

  // Whether pixel (floor(x), floor(y)) has its centre inside a span.
  [[nodiscard]] bool contains(float x, float y) const noexcept;
};

// One clip path of a clip stack: its contours in scene units, shared by the
// stack entry that introduced it and everything drawn under it. The address
// of the shared record identifies the clip path within a pass.
using ClipContours = std::shared_ptr<const Contours>;

// The intersection of the masks of every entry, each entry's contours first
// scaled by (sx, sy) pixels per unit. The stack must not be empty.
ClipSpans clip_mask(std::span<const ClipContours> stack, float sx, float sy, Rect clip);

// Masks of one painting pass, keyed by the innermost clip path and the pixel
// clip rectangle they were built for.
class MaskCache {
public:
  // Null for an empty stack; otherwise the mask, built on first request.
  std::shared_ptr<const ClipSpans> get(std::span<const ClipContours> stack, float sx, float sy, Rect clip);
  void clear() noexcept { entries_.clear(); }
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

private:
  struct Entry {
    ClipContours innermost;  // held so that its address stays unique while cached
    Rect clip;
    std::shared_ptr<const ClipSpans> mask;
  };
  std::vector<Entry> entries_;
};

}  // namespace gfx::raster
