#pragma once
// The counting allocator: every allocation of the program's own code goes
// through it (see counting_new.cpp for how it replaces operator new), and one
// process-wide counter holds the bytes currently requested. The process heap
// here is the C runtime's malloc family; blocks with an alignment above 16
// store their raw address in the 8 bytes below the address handed out.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ui::stats {

// Requested bytes currently allocated (heap bookkeeping and alignment slack
// are not counted).
extern std::atomic<std::uint64_t> LIVE_BYTES;
// Set by the first allocation; the overlay shows the heap figure only then.
extern std::atomic<bool> ALLOCATOR_ACTIVE;

struct CountingAllocator {
  // A block of at least `size` bytes aligned to `alignment` (a power of two),
  // or null with the counter unchanged.
  static void* alloc(std::size_t size, std::size_t alignment) noexcept;
  static void* alloc_zeroed(std::size_t size, std::size_t alignment) noexcept;
  // Size and alignment are the ones the block was allocated with.
  static void dealloc(void* address, std::size_t size, std::size_t alignment) noexcept;
  // Null on failure, the old block then stays valid and the counter unchanged.
  static void* realloc(void* address, std::size_t old_size, std::size_t alignment, std::size_t new_size) noexcept;
};

namespace heap {
// The uncounted block layer under the allocator (also used by the operator
// new replacement, which counts its own requested sizes).
void* alloc(std::size_t size, std::size_t alignment) noexcept;
void free(void* address, std::size_t alignment) noexcept;
void* realloc(void* address, std::size_t old_size, std::size_t alignment, std::size_t new_size) noexcept;
// The raw heap block of an address handed out with an alignment above 16.
void* raw_block(void* address) noexcept;
}  // namespace heap

}  // namespace ui::stats
