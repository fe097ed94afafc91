#pragma once
// The per-frame bump arena: element strings and child arrays live here until
// the frame step resets it before the next rebuild. Nothing is freed one by
// one, except that the most recent allocation can be handed back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace ui::element {

class FrameArena {
public:
  explicit FrameArena(std::size_t chunk_bytes = 64 * 1024);
  FrameArena(const FrameArena&) = delete;
  FrameArena& operator=(const FrameArena&) = delete;

  // Never returns null; running out of memory ends the program.
  void* allocate(std::size_t bytes, std::size_t align) {
    if (bytes == 0) bytes = 1;
    if (cur_ != nullptr) {
      const auto addr = reinterpret_cast<std::uintptr_t>(cur_);
      const auto aligned = (addr + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
      std::byte* p = cur_ + (aligned - addr);
      if (p <= end_ && static_cast<std::size_t>(end_ - p) >= bytes) {
        used_ += static_cast<std::size_t>(p + bytes - cur_);
        cur_ = p + bytes;
        last_ = p;
        return p;
      }
    }
    return allocate_in_new_chunk(bytes, align);
  }
  template <class T>
  T* allocate_array(std::size_t n) {
    return static_cast<T*>(allocate(n * sizeof(T), alignof(T)));
  }
  // Copies the text into the arena.
  std::string_view copy(std::string_view text) {
    if (text.empty()) return {};
    auto* p = static_cast<char*>(allocate(text.size(), 1));
    std::memcpy(p, text.data(), text.size());
    return {p, text.size()};
  }
  // Gives the block back when it is the latest allocation; true when it did.
  bool release_last(const void* p, std::size_t bytes);
  // Forgets every allocation; keeps the largest chunk for the next frame.
  void reset();

  [[nodiscard]] std::size_t bytes_used() const noexcept { return used_; }

private:
  void* allocate_in_new_chunk(std::size_t bytes, std::size_t align);

  struct Chunk {
    std::unique_ptr<std::byte[]> data;
    std::size_t size = 0;
  };
  std::vector<Chunk> chunks_;
  std::size_t chunk_bytes_;
  std::byte* cur_ = nullptr;
  std::byte* end_ = nullptr;
  std::byte* last_ = nullptr;  // start of the latest allocation
  std::size_t used_ = 0;
};

}  // namespace ui::element
