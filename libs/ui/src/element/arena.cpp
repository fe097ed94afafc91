#include "ui/element/arena.hpp"

#include <algorithm>
#include <cstring>

namespace ui::element {

FrameArena::FrameArena(std::size_t chunk_bytes) : chunk_bytes_(std::max<std::size_t>(chunk_bytes, 256)) {}

// The current chunk has no room: a new one of at least the configured size.
void* FrameArena::allocate_in_new_chunk(std::size_t bytes, std::size_t align) {
  const std::size_t size = std::max(chunk_bytes_, bytes + align);
  Chunk c{std::unique_ptr<std::byte[]>(new std::byte[size]), size};
  std::byte* base = c.data.get();
  chunks_.push_back(std::move(c));
  const auto addr = reinterpret_cast<std::uintptr_t>(base);
  const auto aligned = (addr + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
  std::byte* p = base + (aligned - addr);
  cur_ = p + bytes;
  end_ = base + size;
  used_ += static_cast<std::size_t>(cur_ - base);
  last_ = p;
  return p;
}

bool FrameArena::release_last(const void* p, std::size_t bytes) {
  if (p == nullptr || p != last_ || last_ + bytes != cur_) return false;
  used_ -= bytes;
  cur_ = last_;
  last_ = nullptr;
  return true;
}

void FrameArena::reset() {
  if (chunks_.empty()) return;
  Chunk keep;
  if (chunks_.size() == 1) {
    keep = std::move(chunks_.front());
  } else {
    // The frame needed several chunks: the next one gets room for all of it.
    std::size_t total = 0;
    for (const auto& c : chunks_) total += c.size;
    keep = Chunk{std::unique_ptr<std::byte[]>(new std::byte[total]), total};
  }
  chunks_.clear();
  cur_ = keep.data.get();
  end_ = cur_ + keep.size;
  chunks_.push_back(std::move(keep));
  last_ = nullptr;
  used_ = 0;
}

}  // namespace ui::element
