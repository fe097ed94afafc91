#pragma once
// Cutting a capture into per-line capture spans (shared by the passes).
#include <cstdint>
#include <vector>

#include <tree_sitter/api.h>

#include "synhl/highlight/style.hpp"

namespace synhl::detail {

// Appends to lists[r - first] for every line r in [first, last] that the node covers.
void cut_capture(TSNode node, std::uint8_t priority, const TextStyle& style,
                 const std::vector<std::uint64_t>& starts, std::uint64_t text_len,
                 std::uint64_t first, std::uint64_t last, std::vector<std::vector<CaptureSpan>>& lists);

}  // namespace synhl::detail
