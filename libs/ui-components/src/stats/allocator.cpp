/*
 * Hands out heap memory while keeping a shared atomic count of the live bytes requested. The
 * counting methods delegate to the heap functions, which use malloc directly for alignments up to
 * 16 and otherwise a padded block that remembers its raw address. The alignment alone decides
 * which form a block has, so callers must pass the same one when resizing or freeing it, and the
 * same size for the count to balance.
 */
#include "ui-components/stats/allocator.hpp"

#include <cstdlib>
#include <cstring>

namespace ui::stats {

std::atomic<std::uint64_t> LIVE_BYTES{0};
std::atomic<bool> ALLOCATOR_ACTIVE{false};

namespace heap {

namespace {
constexpr std::size_t heap_alignment = 16;

// The next multiple of the alignment strictly above the raw address, with the
// raw address stored just below it.
void* align_block(void* raw, std::size_t alignment) noexcept {
  const auto r = reinterpret_cast<std::uintptr_t>(raw);
  // An aligned raw address still moves up a full step, leaving room for the stored pointer: 4096
  // with alignment 64 gives 4160. The shift never exceeds `alignment`, the padding that was added.
  const std::uintptr_t handed = r + alignment - (r % alignment);
  std::memcpy(reinterpret_cast<void*>(handed - sizeof(void*)), &raw, sizeof(void*));
  return reinterpret_cast<void*>(handed);
}
}  // namespace

void* raw_block(void* address) noexcept {
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<char*>(address) - sizeof(void*), sizeof(void*));
  return raw;
}

void* alloc(std::size_t size, std::size_t alignment) noexcept {
  if (alignment > heap_alignment) {
    // Without this test the padded size could wrap and yield a block that is far too small.
    if (size > SIZE_MAX - alignment) return nullptr;
    void* raw = std::malloc(size + alignment);
    return raw == nullptr ? nullptr : align_block(raw, alignment);
  }
  // malloc(0) may give null; a zero-sized request still gets a block.
  return std::malloc(size == 0 ? 1 : size);
}

void free(void* address, std::size_t alignment) noexcept {
  if (address == nullptr) return;
  std::free(alignment > heap_alignment ? raw_block(address) : address);
}

void* realloc(void* address, std::size_t old_size, std::size_t alignment, std::size_t new_size) noexcept {
  if (alignment <= heap_alignment) return std::realloc(address, new_size == 0 ? 1 : new_size);
  // std::realloc would not keep the larger alignment, so the bytes are moved by hand. If this
  // allocation fails, the old block remains valid.
  void* fresh = alloc(new_size, alignment);
  if (fresh == nullptr) return nullptr;
  if (address != nullptr) {
    std::memcpy(fresh, address, old_size < new_size ? old_size : new_size);
    std::free(raw_block(address));
  }
  return fresh;
}

}  // namespace heap

void* CountingAllocator::alloc(std::size_t size, std::size_t alignment) noexcept {
  ALLOCATOR_ACTIVE.store(true, std::memory_order_relaxed);
  void* p = heap::alloc(size, alignment);
  // A failed request adds nothing to the count.
  if (p == nullptr) return nullptr;
  LIVE_BYTES.fetch_add(size);
  return p;
}

void* CountingAllocator::alloc_zeroed(std::size_t size, std::size_t alignment) noexcept {
  void* p = alloc(size, alignment);
  if (p != nullptr) std::memset(p, 0, size);
  return p;
}

void CountingAllocator::dealloc(void* address, std::size_t size, std::size_t alignment) noexcept {
  heap::free(address, alignment);
  LIVE_BYTES.fetch_sub(size);
}

void* CountingAllocator::realloc(void* address, std::size_t old_size, std::size_t alignment,
                                 std::size_t new_size) noexcept {
  void* p = heap::realloc(address, old_size, alignment, new_size);
  if (p == nullptr) return nullptr;
  // Adding first means a reader between the two steps sees both sizes counted rather than neither.
  LIVE_BYTES.fetch_add(new_size);
  LIVE_BYTES.fetch_sub(old_size);
  return p;
}

}  // namespace ui::stats
