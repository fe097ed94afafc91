#pragma once
// Characters whose terminal width is not one cell, as sorted, disjoint,
// inclusive ranges: wide ones (East-Asian wide and full-width) take two
// cells, zero-width ones none of their own (a terminal puts them on the
// character before); a wide mark is both.
#include <cstddef>
#include <cstdint>

namespace gfx::font::detail {

enum WidthKind : std::uint8_t { width_wide = 1, width_zero = 2, width_wide_zero = 3 };

struct WidthRange {
  std::uint32_t first, last;
  WidthKind kind;
};

extern const WidthRange width_ranges[];
extern const std::size_t width_range_count;

}  // namespace gfx::font::detail
