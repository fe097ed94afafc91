#pragma once
// The subtree reuse cache: for an element with a subtree key, everything its
// subtree lowered to (scene nodes, laid-out nodes, focus entries, ids), kept
// across frames and replayed moved by an offset when box size, clip, opacity,
// lowering context and palette are unchanged and nothing inside is hovered,
// pressed, focused or animating.
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "gfx/scene/scene.hpp"
#include "ui/runtime/layout_node.hpp"
#include "ui/runtime/lower/fit.hpp"
#include "ui/runtime/state.hpp"
#include "ui/runtime/theme.hpp"

namespace ui::runtime::lower {

// The lowering context a stored subtree depends on.
struct LowerKey {
  float opacity = 1;
  std::int32_t layer = 0;
  std::uint8_t memo_flag = 0;  // 1 for a terminal frame
  std::uint8_t all_layers = 0;
};

// One open subtree that carries a key, while it is lowered after a miss.
struct CaptureRecord {
  std::vector<std::uint64_t> ids;
  std::uint64_t key = 0;
  std::size_t scene_start = 0, node_start = 0, focus_start = 0;
  bool dirty = false;
};

template <class M>
struct SubtreeEntry {
  std::uint64_t cache_key = 0;
  gfx::Rect rect;
  gfx::Rect clip;
  LowerKey context;
  Theme style;
  std::shared_ptr<const std::vector<gfx::scene::Node>> scene_nodes;
  std::shared_ptr<const std::vector<LayoutNode<M>>> layout_nodes;
  std::shared_ptr<const std::vector<FocusEntry>> focus_entries;
  std::shared_ptr<const std::vector<std::uint64_t>> ids;
  std::uint64_t stamp = 0;
};

template <class M>
struct SubtreeCache {
  static constexpr std::size_t capacity = 512;
  std::unordered_map<std::uint64_t, SubtreeEntry<M>> table;
  std::uint64_t tick = 0;
  std::uint64_t hits = 0;

  void clear() { table.clear(); }

  void store(const RuntimeState& state, CaptureRecord&& record, gfx::Rect rect, gfx::Rect clip, LowerKey context,
             const Theme& style, std::span<const gfx::scene::Node> nodes, std::span<const LayoutNode<M>> layout_nodes,
             std::span<const FocusEntry> focus) {
    if (record.dirty) {
      table.erase(record.key);
      return;
    }
    if (state.touches_ids(record.ids)) return;
    if (table.size() >= capacity && !table.contains(record.key)) {
      const std::uint64_t floor = tick >= 256 ? tick - 256 : 0;
      std::erase_if(table, [&](const auto& kv) { return kv.second.stamp < floor; });
    }
    ++tick;
    SubtreeEntry<M> e;
    e.cache_key = record.key;
    e.rect = rect;
    e.clip = clip;
    e.context = context;
    e.style = style;
    e.scene_nodes = std::make_shared<const std::vector<gfx::scene::Node>>(nodes.begin(), nodes.end());
    e.layout_nodes = std::make_shared<const std::vector<LayoutNode<M>>>(layout_nodes.begin(), layout_nodes.end());
    e.focus_entries = std::make_shared<const std::vector<FocusEntry>>(focus.begin(), focus.end());
    e.ids = std::make_shared<const std::vector<std::uint64_t>>(std::move(record.ids));
    e.stamp = tick;
    table.insert_or_assign(record.key, std::move(e));
  }
};

}  // namespace ui::runtime::lower
