#pragma once
// Float-to-integer conversion that saturates at the target's limits and maps
// NaN to 0: a plain out-of-range cast is undefined behaviour. Unsigned
// decimals read from text, refused rather than wrapped when too large.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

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

// Decimal digits only, at least one, of a value of at most `max`; none for
// anything else (a sign, white space, an empty text, a larger value).
constexpr std::optional<std::uint64_t> parse_digits(
    std::string_view text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) noexcept {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (d > max || v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The same after an optional leading "+".
constexpr std::optional<std::uint64_t> parse_unsigned(
    std::string_view text, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) noexcept {
  if (text.starts_with('+')) text.remove_prefix(1);
  return parse_digits(text, max);
}

}  // namespace base
