#pragma once
// Keyboard movement in lists.
#include <cstdint>

namespace state {

// current + step held to 0 … count − 1 (0 for an empty list); count must be below 2^31.
std::int32_t clamp_offset(std::int32_t current, std::int32_t step, std::uint32_t count);

}  // namespace state
