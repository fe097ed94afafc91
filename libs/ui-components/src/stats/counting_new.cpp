// Replaces the global operator new and delete so that every C++ allocation of
// the program is counted. Linked into programs as an object file (target
// ui_components_counting_new), never through the static library.
//
// C++'s unsized delete does not pass the size back, so each block carries a
// 16-byte header below the address handed out (the requested size in its
// first 8 bytes); only the requested size is counted.
#include <cstdint>
#include <cstring>
#include <new>

#include "ui-components/stats/allocator.hpp"

namespace {

using ui::stats::ALLOCATOR_ACTIVE;
using ui::stats::LIVE_BYTES;
namespace heap = ui::stats::heap;

// Distance from the size field up to the address handed out, whatever the alignment. It is also
// the smallest block alignment, so the header fits below the user data and that data stays 16-byte
// aligned.
constexpr std::size_t header = 16;

// Space reserved below the user data, also used as the block's alignment: 8 gives 16, 64 stays 64.
// Reserving a whole alignment unit keeps the address after it aligned too. New and delete must
// both derive it from the same alignment, or delete computes a wrong block start.
std::size_t block_alignment(std::size_t alignment) noexcept { return alignment > header ? alignment : header; }

// Returns null on failure with the counter untouched. For n = 100 and alignment 64 it asks for 164
// bytes, hands out block + 64 and writes the size at block + 48. A request of 0 bytes still gets a
// block of its own and adds 0 to the counter.
void* counted_new(std::size_t n, std::size_t alignment) noexcept {
  const std::size_t a = block_alignment(alignment);
  // Without this check n + a could wrap around and yield a block far smaller than requested.
  if (n > SIZE_MAX - a) return nullptr;
  ALLOCATOR_ACTIVE.store(true, std::memory_order_relaxed);
  auto* block = static_cast<char*>(heap::alloc(n + a, a));
  if (block == nullptr) return nullptr;
  char* user = block + a;
  const std::uint64_t size = n;
  std::memcpy(user - header, &size, sizeof size);
  LIVE_BYTES.fetch_add(size);
  return user;
}

void counted_delete(void* p, std::size_t alignment) noexcept {
  if (p == nullptr) return;
  const std::size_t a = block_alignment(alignment);
  char* user = static_cast<char*>(p);
  std::uint64_t size = 0;
  // The size has to be read before the free, because the header lies inside the block being
  // released.
  std::memcpy(&size, user - header, sizeof size);
  heap::free(user - a, a);
  LIVE_BYTES.fetch_sub(size);
}

// Retries for as long as a new-handler is installed. The handler is fetched anew each round since
// it may replace or remove itself; the loop ends when memory is found, no handler is left or the
// handler throws.
void* throwing_new(std::size_t n, std::size_t alignment) {
  for (;;) {
    if (void* p = counted_new(n, alignment)) return p;
    std::new_handler h = std::get_new_handler();
    if (h == nullptr) throw std::bad_alloc();
    h();
  }
}

// Goes through the same handler loop, then turns bad_alloc or whatever the handler throws into
// null.
void* nothrow_new(std::size_t n, std::size_t alignment) noexcept {
  try {
    return throwing_new(n, alignment);
  } catch (...) {
    return nullptr;
  }
}

constexpr std::size_t plain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

}  // namespace

void* operator new(std::size_t n) { return throwing_new(n, plain); }
void* operator new[](std::size_t n) { return throwing_new(n, plain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return nothrow_new(n, plain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return nothrow_new(n, plain); }
void* operator new(std::size_t n, std::align_val_t a) { return throwing_new(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return throwing_new(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return nothrow_new(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return nothrow_new(n, static_cast<std::size_t>(a));
}

void operator delete(void* p) noexcept { counted_delete(p, plain); }
void operator delete[](void* p) noexcept { counted_delete(p, plain); }
// The size argument is ignored in the sized forms; the header supplies the figure to subtract.
void operator delete(void* p, std::size_t) noexcept { counted_delete(p, plain); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p, plain); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p, plain); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p, plain); }
void operator delete(void* p, std::align_val_t a) noexcept { counted_delete(p, static_cast<std::size_t>(a)); }
void operator delete[](void* p, std::align_val_t a) noexcept { counted_delete(p, static_cast<std::size_t>(a)); }
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept {
  counted_delete(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept {
  counted_delete(p, static_cast<std::size_t>(a));
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  counted_delete(p, static_cast<std::size_t>(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  counted_delete(p, static_cast<std::size_t>(a));
}
