/*
 * Keeps laid-out box trees by key and hands them back at a new origin without copying the subtree
 * at once. Trees are stored relative to (0, 0); lookup builds just the top box and ties its
 * children to the stored tree, and own copies a level when it is read. The tick that lookup and
 * entry share stamps entries, so the least recently touched one gives way at capacity.
 */
#include "ui/layout/memo.hpp"

#include "ui/element/panic.hpp"

namespace ui::layout {

std::vector<LayoutBox>& BoxChildren::own() const {
  if (stored_) {
    const auto& from = stored_->children;
    list_.clear();
    list_.reserve(from.size());
    for (const LayoutBox& c : from) {
      LayoutBox b;
      b.rect = c.rect;
      b.rect.x += dx_;
      b.rect.y += dy_;
      b.content_w = c.content_w;
      b.content_h = c.content_h;
      // The aliasing pointer names the child but keeps the whole stored tree alive. The offset
      // passes down unchanged because descendants hold absolute positions.
      if (!c.children.empty()) b.children = BoxChildren(std::shared_ptr<const LayoutBox>(stored_, &c), dx_, dy_);
      list_.push_back(std::move(b));
    }
    // Released after the loop, since from points into the stored tree.
    stored_.reset();
  }
  return list_;
}

void LayoutBox::move_by(float dx, float dy) noexcept {
  rect.x += dx;
  rect.y += dy;
  for (auto& c : children) c.move_by(dx, dy);
}

std::optional<LayoutBox> LayoutMemo::lookup(std::uint64_t key, Rect box, bool snap) {
  ++tick_;
  auto it = table_.find(key);
  if (it == table_.end()) return std::nullopt;
  it->second.stamp = tick_;
  const auto& v = it->second.value;
  // The negated == makes a NaN size miss.
  if (!v || !(v->w == box.w) || !(v->h == box.h) || v->snap != snap) return std::nullopt;
  ++hits_;
  const LayoutBox& stored = *v->layout;
  LayoutBox out;
  out.rect = stored.rect;
  out.rect.x += box.x;
  out.rect.y += box.y;
  out.content_w = stored.content_w;
  out.content_h = stored.content_h;
  if (!stored.children.empty()) out.children = BoxChildren(v->layout, box.x, box.y);
  return out;
}

std::uint8_t LayoutMemo::end() {
  if (open_.empty()) return 0;
  const std::uint8_t m = open_.back();
  open_.pop_back();
  return m;
}

void LayoutMemo::mark_uncacheable() {
  // Every open level encloses the current subtree, so each is marked, not just the innermost.
  for (auto& m : open_) m = 1;
}

LayoutMemo::Entry& LayoutMemo::entry(std::uint64_t key) {
  ++tick_;
  auto it = table_.find(key);
  if (it == table_.end() && table_.size() >= capacity) {
    auto oldest = table_.end();
    for (auto i = table_.begin(); i != table_.end(); ++i)
      if (oldest == table_.end() || i->second.stamp < oldest->second.stamp) oldest = i;
    if (oldest == table_.end()) panic("at capacity");
    table_.erase(oldest);
  }
  Entry& e = table_[key];
  e.stamp = tick_;
  return e;
}

void LayoutMemo::store(std::uint64_t key, Rect box, bool snap, const LayoutBox& layout, std::uint8_t uncacheable) {
  Entry& e = entry(key);
  if (uncacheable != 0) {
    // The entry stays without a value: lookups miss, yet the key still takes a slot.
    e.value.reset();
    return;
  }
  LayoutBox copy = layout;
  // Walking every level also copies pending children, so the stored tree owns all its boxes.
  copy.move_by(-box.x, -box.y);
  e.value = Stored{std::make_shared<const LayoutBox>(std::move(copy)), box.w, box.h, snap};
}

}  // namespace ui::layout
