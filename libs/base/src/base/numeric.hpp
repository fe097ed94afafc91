#pragma once
// Float-to-integer conversion that saturates at the target's limits and maps
// NaN to 0: a plain out-of-range cast is undefined behaviour.
#include <cmath>
#include <concepts>
#include <limits>

namespace base {

template <std::integral I, std::floating_point F>
constexpr I saturate_cast(F v) noexcept {
  if (v != v) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // max() may round up when converted to F; compare with >= so that value is clamped too.
  constexpr F hi = static_cast<F>(std::numeric_limits<I>::max());
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Nearest integer, halves away from zero, saturating.
template <std::integral I, std::floating_point F>
I round_saturate(F v) noexcept {
  return saturate_cast<I>(std::round(v));
}

}  // namespace base
