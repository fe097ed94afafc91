#pragma once
// Characters that take two terminal cells (East-Asian wide and full-width),
// as sorted, disjoint, inclusive ranges.
#include <cstddef>
#include <cstdint>

namespace gfx::font::detail {

struct WideRange {
  std::uint32_t first, last;
};

extern const WideRange wide_ranges[];
extern const std::size_t wide_range_count;

}  // namespace gfx::font::detail
