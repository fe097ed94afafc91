/*
 * Keeps ids in one array and slot states in a parallel one, where the state alone says whether a
 * stored id counts. insert and find walk the same path from home(id) to the first vacant slot, so
 * erase marks a slot dead rather than vacant, which keeps ids further along that path reachable.
 * Full and dead slots together stay within three quarters of the table, so a probe always ends at
 * a vacant slot.
 */
#pragma once
// A set of element ids in one flat table (open addressing, linear probing):
// the lowering pass inserts every id of the frame, so a node per id would
// cost an allocation each.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace ui::runtime {

class IdSet {
public:
  using Id = std::uint64_t;

  bool insert(Id id) {
    // Grows before probing: with 16 slots the twelfth used slot still fits (48 > 48 is false), the
    // thirteenth doubles the table.
    if ((used_ + 1) * 4 > slots_.size() * 3) rehash(slots_.empty() ? 16 : slots_.size() * 2);
    std::size_t i = home(id);
    std::size_t tomb = npos;
    while (state_[i] != vacant) {
      if (state_[i] == full && slots_[i] == id) return false;
      // The first dead slot is only remembered, because the id may still sit further along;
      // filling it at once could store a duplicate.
      if (state_[i] == dead && tomb == npos) tomb = i;
      i = (i + 1) & mask_;
    }
    // A reused dead slot is already counted in used_, so only a vacant one raises it.
    if (tomb != npos) {
      i = tomb;
    } else {
      ++used_;
    }
    slots_[i] = id;
    state_[i] = full;
    ++size_;
    return true;
  }
  [[nodiscard]] bool contains(Id id) const { return find(id) != npos; }
  bool erase(Id id) {
    const std::size_t i = find(id);
    if (i == npos) return false;
    state_[i] = dead;
    --size_;
    return true;
  }
  void clear() {
    std::fill(state_.begin(), state_.end(), vacant);
    size_ = used_ = 0;
  }
  void reserve(std::size_t n) {
    // Leaves room for one id more than n: n = 11 gives 16 slots, n = 12 gives 32.
    std::size_t cap = 16;
    while (cap * 3 < n * 4 + 4) cap *= 2;
    if (cap > slots_.size()) rehash(cap);
  }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Id;
    using difference_type = std::ptrdiff_t;
    using pointer = const Id*;
    using reference = const Id&;
    iterator(const IdSet* s, std::size_t i) : s_(s), i_(i) { skip(); }
    reference operator*() const { return s_->slots_[i_]; }
    iterator& operator++() {
      ++i_;
      skip();
      return *this;
    }
    iterator operator++(int) {
      auto t = *this;
      ++*this;
      return t;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.i_ == b.i_; }

  private:
    void skip() {
      while (i_ < s_->slots_.size() && s_->state_[i_] != full) ++i_;
    }
    const IdSet* s_;
    std::size_t i_;
  };
  [[nodiscard]] iterator begin() const { return {this, 0}; }
  [[nodiscard]] iterator end() const { return {this, slots_.size()}; }

private:
  static constexpr std::uint8_t vacant = 0, full = 1, dead = 2;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  [[nodiscard]] std::size_t home(Id id) const noexcept {
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ULL) >> 17) & mask_;
  }
  [[nodiscard]] std::size_t find(Id id) const {
    if (slots_.empty()) return npos;
    std::size_t i = home(id);
    while (state_[i] != vacant) {
      if (state_[i] == full && slots_[i] == id) return i;
      i = (i + 1) & mask_;
    }
    return npos;
  }
  // cap must be a power of two, as mask_ = cap - 1 stands in for a modulo; dead slots are not
  // carried over.
  void rehash(std::size_t cap) {
    std::vector<Id> old_slots = std::move(slots_);
    std::vector<std::uint8_t> old_state = std::move(state_);
    slots_.assign(cap, 0);
    state_.assign(cap, vacant);
    mask_ = cap - 1;
    size_ = used_ = 0;
    for (std::size_t i = 0; i < old_slots.size(); ++i)
      if (old_state[i] == full) insert(old_slots[i]);
  }

  std::vector<Id> slots_;
  std::vector<std::uint8_t> state_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  std::size_t used_ = 0;  // full and dead slots
};

}  // namespace ui::runtime
