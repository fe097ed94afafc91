#pragma once
// What a lowering test keeps across frames: the arena, the runtime state, the
// subtree cache and the last frame's output, with the scene read back.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ui/element/id.hpp"
#include "ui/runtime/lower/dump.hpp"
#include "ui/runtime/lower/lower.hpp"

namespace ui::test {

struct LowerFixture {
  using E = ui::Element<int>;

  ui::FrameArena arena;
  ui::runtime::RuntimeState st;
  ui::runtime::lower::SubtreeCache<int> cache;
  ui::runtime::lower::FrameOutput<int> out;

  // Lowers one frame of `root` into `out`.
  const ui::runtime::lower::FrameOutput<int>& lower_root(const E& root, ui::runtime::lower::FrameInfo info) {
    out = ui::runtime::lower::lower_frame(st, root, info, cache, std::move(out));
    return out;
  }
  [[nodiscard]] std::string dump() const { return ui::runtime::lower::dump(out.scene.nodes); }
  // The scene's nodes of one kind, in drawing order.
  template <class T>
  [[nodiscard]] std::vector<const T*> all() const {
    std::vector<const T*> v;
    for (const auto& n : out.scene.nodes)
      if (auto* t = std::get_if<T>(&n.as_variant())) v.push_back(t);
    return v;
  }
};

}  // namespace ui::test
