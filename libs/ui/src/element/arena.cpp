#include "ui/element/arena.hpp"

#include <algorithm>
#include <cstring>

namespace ui::element {

FrameArena::FrameArena(std::size_t chunk_bytes) : chunk_bytes_(std::max<std::size_t>(chunk_bytes, 256)) {}

void* FrameArena::allocate(std::size_t bytes, std::size_t align) {
  if (bytes == 0) bytes = 1;
  auto fits = [&](std::byte* cur, std::byte* end) -> std::byte* {
    if (cur == nullptr) return nullptr;
    auto addr = reinterpret_cast<std::uintptr_t>(cur);
    auto aligned = (addr + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    std::byte* p = cur + (aligned - addr);
    if (p > end || static_cast<std::size_t>(end - p) < bytes) return nullptr;
    return p;
  };
  std::byte* p = fits(cur_, end_);
  if (p == nullptr) {
    std::size_t size = std::max(chunk_bytes_, bytes + align);
    Chunk c{std::unique_ptr<std::byte[]>(new std::byte[size]), size};
    cur_ = c.data.get();
    end_ = cur_ + size;
    chunks_.push_back(std::move(c));
    p = fits(cur_, end_);
  }
  used_ += static_cast<std::size_t>(p + bytes - cur_);
  cur_ = p + bytes;
  last_ = p;
  return p;
}

std::string_view FrameArena::copy(std::string_view text) {
  if (text.empty()) return {};
  auto* p = static_cast<char*>(allocate(text.size(), 1));
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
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
