/*
 * Moves a list index by a signed step and holds it at the ends, ordering the comparisons so that
 * nothing overflows.
 */
#include "state/selection.hpp"

#include <algorithm>

namespace state {

std::uint64_t clamp_offset(std::uint64_t current, std::int64_t step, std::uint64_t count) {
  if (count == 0) return 0;
  const std::uint64_t last = count - 1;
  if (step < 0) {
    // Adding one before negating keeps the smallest int64 step representable.
    const std::uint64_t back = static_cast<std::uint64_t>(-(step + 1)) + 1;
    return std::min(current < back ? 0 : current - back, last);
  }
  const auto forward = static_cast<std::uint64_t>(step);
  return current >= last || forward >= last - current ? last : current + forward;
}

}  // namespace state
