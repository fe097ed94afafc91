/*
 * Collects the ids of one layer in entry order, finds the focused one among them and writes back
 * the id a given number of steps away.
 */
#include "ui/runtime/keys/keys.hpp"

namespace ui::runtime::keys {

void cycle_focus(std::optional<std::uint64_t>& focus, std::span<const FocusEntry> entries, std::int32_t layer,
                 std::int64_t step) {
  std::vector<std::uint64_t> candidates;
  for (const auto& e : entries)
    if (e.layer == layer) candidates.push_back(e.id);
  if (candidates.empty()) return;
  const auto n = static_cast<std::int64_t>(candidates.size());
  std::int64_t pos = 0;
  if (focus) {
    for (std::int64_t i = 0; i < n; ++i)
      if (candidates[static_cast<std::size_t>(i)] == *focus) {
        // The remainder keeps its sign, hence the added n: i = 0, step = -1, n = 3 gives -1, then
        // 2.
        pos = ((i + step) % n + n) % n;
        break;
      }
  }
  focus = candidates[static_cast<std::size_t>(pos)];
}

}  // namespace ui::runtime::keys
