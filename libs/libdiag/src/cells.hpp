#pragma once
// Diagram geometry is counted in character cells as unsigned 64-bit values.
#include <cstdint>

namespace libdiag {

// Saturating subtraction: 0 instead of wrapping below zero.
constexpr std::uint64_t sat(std::uint64_t a, std::uint64_t b) noexcept { return a > b ? a - b : 0; }

}  // namespace libdiag
