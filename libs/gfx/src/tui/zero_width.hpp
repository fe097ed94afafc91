#pragma once
// Characters that a terminal draws with no width of their own (it puts them
// on the character before), as sorted, disjoint, inclusive ranges.
#include <cstddef>
#include <cstdint>

namespace gfx::tui::detail {

struct ZeroWidthRange {
  std::uint32_t first, last;
};

extern const ZeroWidthRange zero_width_ranges[];
extern const std::size_t zero_width_range_count;

}  // namespace gfx::tui::detail
