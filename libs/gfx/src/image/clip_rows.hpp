#pragma once
// Read access to a clip mask as horizontal spans per frame row, as the CPU
// painters need it. The rasteriser's span masks are read through an adapter
// so that the painters do not depend on how a mask stores its rows.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace gfx::image {

// [x0, x1) in frame pixels; a pixel belongs to it when its centre does.
struct ClipSpan {
  float x0 = 0, x1 = 0;
};

class ClipRows {
public:
  virtual ~ClipRows() = default;
  // Spans of frame row y, left to right; empty when the row is outside the
  // mask or holds nothing. `scratch` may serve as the storage of the result.
  virtual std::span<const ClipSpan> row(std::int32_t y, std::vector<ClipSpan>& scratch) const = 0;
};

// First and end column whose centres lie in [x0, x1): ceil(x0 - 0.5) .. ceil(x1 - 0.5).
inline float centre_col(float x) { return std::ceil(x - 0.5f); }

inline bool span_holds(const ClipSpan& s, std::int32_t px) {
  const float p = static_cast<float>(px);
  return centre_col(s.x0) <= p && p < centre_col(s.x1);
}

inline bool row_holds(std::span<const ClipSpan> row, std::int32_t px) {
  for (const auto& s : row)
    if (span_holds(s, px)) return true;
  return false;
}

// Plain rows in memory: row r describes frame row first_row + r.
class SpanRows final : public ClipRows {
public:
  std::int32_t first_row = 0;
  std::vector<std::vector<ClipSpan>> rows;

  std::span<const ClipSpan> row(std::int32_t y, std::vector<ClipSpan>&) const override {
    const std::int64_t r = std::int64_t{y} - first_row;
    if (r < 0 || r >= static_cast<std::int64_t>(rows.size())) return {};
    return rows[static_cast<std::size_t>(r)];
  }
};

}  // namespace gfx::image
