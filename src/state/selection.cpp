#include "state/selection.hpp"

#include <algorithm>

namespace state {

std::int32_t clamp_offset(std::int32_t current, std::int32_t step, std::uint32_t count) {
  const std::int64_t max = count == 0 ? 0 : static_cast<std::int64_t>(count) - 1;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{current} + step, 0, max));
}

}  // namespace state
