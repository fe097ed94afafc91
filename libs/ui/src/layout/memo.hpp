#pragma once
// Laid-out boxes and the layout memo: the layout of elements that carry a
// subtree key, kept across frames and reused for the same width, height and
// snapping flag. A subtree that holds a scroll container is never stored,
// because its placement follows a scroll offset the runtime holds.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <unordered_map>
#include <vector>

#include "gfx/geometry.hpp"

namespace ui::layout {

using gfx::Rect;

struct LayoutBox;

// The children of a box. A box handed out by the memo does not copy the stored
// subtree at once: it refers to the stored box and the offset to move it by,
// and copies one level of it (each child moved by the offset) when the
// children are first read. Readers see the same boxes as with a copy; a
// subtree that nobody descends into costs nothing.
class BoxChildren {
public:
  BoxChildren() = default;
  // The children of `stored`, moved by (dx, dy).
  BoxChildren(std::shared_ptr<const LayoutBox> stored, float dx, float dy) noexcept;

  using const_iterator = std::vector<LayoutBox>::const_iterator;
  using iterator = std::vector<LayoutBox>::iterator;

  [[nodiscard]] std::size_t size() const noexcept;
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  const LayoutBox& operator[](std::size_t i) const;
  LayoutBox& operator[](std::size_t i);
  [[nodiscard]] const_iterator begin() const;
  [[nodiscard]] const_iterator end() const;
  iterator begin();
  iterator end();
  void reserve(std::size_t n);
  void push_back(LayoutBox&& b);
  friend bool operator==(const BoxChildren& a, const BoxChildren& b);

private:
  // Copies the pending level, if any, into the owned list.
  std::vector<LayoutBox>& own() const;

  mutable std::vector<LayoutBox> list_;
  mutable std::shared_ptr<const LayoutBox> stored_;
  float dx_ = 0, dy_ = 0;
};

struct LayoutBox {
  BoxChildren children;
  Rect rect;
  float content_w = 0, content_h = 0;

  // Moves the box and every descendant; sizes stay.
  void move_by(float dx, float dy) noexcept;
  friend bool operator==(const LayoutBox&, const LayoutBox&) = default;
};

// Defined once LayoutBox is complete: a constructor with member initialisers
// may have to destroy the list member, which needs the element type.
inline BoxChildren::BoxChildren(std::shared_ptr<const LayoutBox> stored, float dx, float dy) noexcept
    : stored_(std::move(stored)), dx_(dx), dy_(dy) {}

inline std::size_t BoxChildren::size() const noexcept { return stored_ ? stored_->children.size() : list_.size(); }

inline const LayoutBox& BoxChildren::operator[](std::size_t i) const { return own()[i]; }
inline LayoutBox& BoxChildren::operator[](std::size_t i) { return own()[i]; }
inline BoxChildren::const_iterator BoxChildren::begin() const { return own().cbegin(); }
inline BoxChildren::const_iterator BoxChildren::end() const { return own().cend(); }
inline BoxChildren::iterator BoxChildren::begin() { return own().begin(); }
inline BoxChildren::iterator BoxChildren::end() { return own().end(); }
inline void BoxChildren::reserve(std::size_t n) { own().reserve(n); }
inline void BoxChildren::push_back(LayoutBox&& b) { own().push_back(std::move(b)); }

inline bool operator==(const BoxChildren& a, const BoxChildren& b) { return a.own() == b.own(); }

class LayoutMemo {
public:
  static constexpr std::size_t capacity = 512;

  // A copy of the stored layout moved to the box's origin, when the key holds
  // one laid out at exactly this width, height and snapping flag.
  std::optional<LayoutBox> lookup(std::uint64_t key, Rect box, bool snap);
  void begin() { open_.push_back(0); }
  // Pops the innermost mark (0 when none is open).
  std::uint8_t end();
  void mark_uncacheable();
  void store(std::uint64_t key, Rect box, bool snap, const LayoutBox& layout, std::uint8_t uncacheable);
  void clear() { table_.clear(); }

  [[nodiscard]] std::size_t size() const noexcept { return table_.size(); }
  [[nodiscard]] bool contains(std::uint64_t key) const { return table_.contains(key); }
  [[nodiscard]] std::uint64_t hits() const noexcept { return hits_; }
  [[nodiscard]] std::size_t open_marks() const noexcept { return open_.size(); }

private:
  struct Stored {
    std::shared_ptr<const LayoutBox> layout;  // origin at (0, 0)
    float w = 0, h = 0;
    bool snap = false;
  };
  struct Entry {
    std::uint64_t stamp = 0;
    std::optional<Stored> value;
  };
  Entry& entry(std::uint64_t key);

  std::vector<std::uint8_t> open_;
  std::unordered_map<std::uint64_t, Entry> table_;
  std::uint64_t tick_ = 0;
  std::uint64_t hits_ = 0;
};

}  // namespace ui::layout
