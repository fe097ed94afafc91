/*
 * Keeps elements in one contiguous block taken from the arena that the caller passes to each
 * push_back. When length reaches capacity, grow moves the elements into a larger block; destroy
 * ends their lifetimes and offers the block back. The arena must outlive the array, because
 * destroy calls into it.
 */
#pragma once
// A growable array whose storage lives in the frame arena. Growth doubles
// (max(len + 1, 2 × capacity)); elements are destroyed with the array, the
// storage only goes back to the arena when it is the latest allocation.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "ui/element/arena.hpp"
#include "ui/element/panic.hpp"

namespace ui::element {

template <class T>
class ArenaVec {
public:
  ArenaVec() = default;
  ArenaVec(const ArenaVec&) = delete;
  ArenaVec& operator=(const ArenaVec&) = delete;
  // Takes over the block without moving elements, so pointers to them stay valid; the source is
  // left empty and reusable.
  ArenaVec(ArenaVec&& o) noexcept
      : arena_(std::exchange(o.arena_, nullptr)), data_(std::exchange(o.data_, nullptr)),
        len_(std::exchange(o.len_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  ArenaVec& operator=(ArenaVec&& o) noexcept {
    if (this != &o) {
      // The old elements must go before the fields are overwritten, and the self check keeps this
      // from destroying the source.
      destroy();
      arena_ = std::exchange(o.arena_, nullptr);
      data_ = std::exchange(o.data_, nullptr);
      len_ = std::exchange(o.len_, 0);
      cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
  }
  ~ArenaVec() { destroy(); }

  void push_back(FrameArena& arena, T&& value) {
    if (len_ == cap_) grow(arena);
    ::new (static_cast<void*>(data_ + len_)) T(std::move(value));
    ++len_;
  }
  void push_back(FrameArena& arena, const T& value)
    requires std::is_copy_constructible_v<T>
  {
    if (len_ == cap_) grow(arena);
    ::new (static_cast<void*>(data_ + len_)) T(value);
    ++len_;
  }

  [[nodiscard]] std::size_t size() const noexcept { return len_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return cap_; }
  [[nodiscard]] bool empty() const noexcept { return len_ == 0; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + len_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + len_; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }

private:
  void grow(FrameArena& arena) {
    // From empty the capacity runs 1, 2, 4, 8; the len_ + 1 arm matters only at capacity 0.
    std::size_t cap = cap_ * 2 > len_ + 1 ? cap_ * 2 : len_ + 1;
    // Keeps cap * sizeof(T) from wrapping, here and in destroy.
    if (cap > (std::numeric_limits<std::size_t>::max() >> 1) / sizeof(T)) panic("capacity overflow");
    T* fresh = arena.allocate_array<T>(cap);
    for (std::size_t i = 0; i < len_; ++i) {
      ::new (static_cast<void*>(fresh + i)) T(std::move(data_[i]));
      data_[i].~T();
    }
    // Stays null until the first growth, so a never-filled array releases nothing.
    arena_ = &arena;
    data_ = fresh;
    cap_ = cap;
  }
  void destroy() noexcept {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (std::size_t i = 0; i < len_; ++i) data_[i].~T();
    // Passes the full capacity in bytes, not the used length, to match the allocation.
    if (arena_ != nullptr) arena_->release_last(data_, cap_ * sizeof(T));
    arena_ = nullptr;
    data_ = nullptr;
    len_ = cap_ = 0;
  }

  FrameArena* arena_ = nullptr;
  T* data_ = nullptr;
  std::size_t len_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace ui::element
