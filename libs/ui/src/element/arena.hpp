#pragma once
// The per-frame bump arena: element strings and child arrays live here until
// the frame step resets it before the next rebuild. Nothing is freed one by
// one, except that the most recent allocation can be handed back.
#include <cstddef>
#include <cstdint>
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
  void* allocate(std::size_t bytes, std::size_t align);
  template <class T>
  T* allocate_array(std::size_t n) {
    return static_cast<T*>(allocate(n * sizeof(T), alignof(T)));
  }
  // Copies the text into the arena.
  std::string_view copy(std::string_view text);
  // Gives the block back when it is the latest allocation; true when it did.
  bool release_last(const void* p, std::size_t bytes);
  // Forgets every allocation; keeps the largest chunk for the next frame.
  void reset();

  [[nodiscard]] std::size_t bytes_used() const noexcept { return used_; }

private:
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
