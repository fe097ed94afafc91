#pragma once
// Keyboard movement in lists.
#include <cstdint>

namespace state {

// current + step held to 0 … count − 1 (0 for an empty list); never wraps.
std::uint64_t clamp_offset(std::uint64_t current, std::int64_t step, std::uint64_t count);

}  // namespace state
