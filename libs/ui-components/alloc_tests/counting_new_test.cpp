// The counting allocator and the operator new replacement, in a test binary
// that links the replacement (so every allocation of this process counts).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui-components/stats/allocator.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Huge requests below must fail with null rather than stop the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using ui::stats::ALLOCATOR_ACTIVE;
using ui::stats::CountingAllocator;
using ui::stats::LIVE_BYTES;

// Signed, so that a difference can go below zero without wrapping. The process holds other
// allocations as well, so tests compare against a starting value and not against zero.
std::int64_t live() { return static_cast<std::int64_t>(LIVE_BYTES.load()); }

TEST(CountingAllocator, CountsRequestedSizesThroughAllocReallocRelease) {
  const auto start = live();
  void* p = CountingAllocator::alloc(100, 8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(live() - start, 100);
  std::memset(p, 0x5A, 100);
  // The caller states the old size, here 100, and the counter moves by the difference: 40 - 100 =
  // -60.
  void* q = CountingAllocator::realloc(p, 100, 8, 40);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(live() - start, 40);
  // Index 39 is the last byte that survives the shrink.
  EXPECT_EQ(static_cast<unsigned char*>(q)[39], 0x5A);
  CountingAllocator::dealloc(q, 40, 8);
  EXPECT_EQ(live(), start);

  auto* z = static_cast<unsigned char*>(CountingAllocator::alloc_zeroed(64, 8));
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(live() - start, 64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(z[i], 0);
  CountingAllocator::dealloc(z, 64, 8);
  EXPECT_EQ(live(), start);
}

// Above 16 the returned address is moved up inside a larger block, and raw_block finds the start
// of that block again. The test checks how far the address moved and that the extra room is not
// counted.
TEST(CountingAllocator, LargeAlignmentsStoreTheRawBlockBelowTheAddress) {
  for (std::size_t align : {32u, 64u, 4096u}) {
    const auto start = live();
    void* p = CountingAllocator::alloc(10, align);
    ASSERT_NE(p, nullptr);
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto raw = reinterpret_cast<std::uintptr_t>(ui::stats::heap::raw_block(p));
    EXPECT_EQ(a % align, 0u) << align;
    EXPECT_GT(a, raw) << align;
    // The gap is at least one byte and at most one full alignment, which bounds the extra memory a
    // block needs.
    EXPECT_LE(a - raw, align) << align;
    if (align == 32) {
      // The heap's blocks start at multiples of 16, so the next multiple of 32 strictly above one
      // is 16 or 32 bytes away.
      EXPECT_TRUE(a - raw == 16 || a - raw == 32) << a - raw;
    }
    EXPECT_EQ(live() - start, 10);
    std::memset(p, 1, 10);
    // Growing keeps the alignment and the contents.
    void* q = CountingAllocator::realloc(p, 10, align, 5000);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(q) % align, 0u);
    EXPECT_EQ(static_cast<unsigned char*>(q)[9], 1);
    EXPECT_EQ(live() - start, 5000);
    CountingAllocator::dealloc(q, 5000, align);
    EXPECT_EQ(live(), start);
  }
  // Up to 16 the heap's own block is handed out.
  void* p = CountingAllocator::alloc(24, 16);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
  CountingAllocator::dealloc(p, 24, 16);
}

TEST(CountingAllocator, FailuresLeaveCounterAndOldBlockAlone) {
  const auto start = live();
  EXPECT_EQ(CountingAllocator::alloc(SIZE_MAX - 8, 64), nullptr);  // size + alignment overflows
  // No address space can satisfy 2^62 bytes, so this failure comes from the heap and not from the
  // overflow check.
  EXPECT_EQ(CountingAllocator::alloc(std::size_t{1} << 62, 8), nullptr);
  EXPECT_EQ(live(), start);
  void* p = CountingAllocator::alloc(16, 8);
  // Eleven bytes include the terminator, which the string comparison below needs.
  std::memcpy(p, "still here", 11);
  EXPECT_EQ(CountingAllocator::realloc(p, 16, 8, std::size_t{1} << 62), nullptr);
  // Adding 64 to this size overflows. As with a failed heap request, the old block stays valid and
  // still belongs to the caller.
  EXPECT_EQ(CountingAllocator::realloc(p, 16, 64, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(live() - start, 16);
  EXPECT_STREQ(static_cast<char*>(p), "still here");
  CountingAllocator::dealloc(p, 16, 8);
  EXPECT_EQ(live(), start);
}

// The flag is cleared before each step under test, so a later true can only come from a new store.
// Neither releasing nor resizing a block sets it.
TEST(CountingAllocator, OnlyAllocationSetsTheActiveFlag) {
  void* p = CountingAllocator::alloc(8, 8);
  ALLOCATOR_ACTIVE.store(false);
  CountingAllocator::dealloc(p, 8, 8);
  EXPECT_FALSE(ALLOCATOR_ACTIVE.load());
  p = CountingAllocator::alloc(8, 8);
  p = CountingAllocator::realloc(p, 8, 8, 16);
  EXPECT_TRUE(ALLOCATOR_ACTIVE.load());
  ALLOCATOR_ACTIVE.store(false);
  p = CountingAllocator::realloc(p, 16, 8, 32);
  EXPECT_FALSE(ALLOCATOR_ACTIVE.load());
  CountingAllocator::dealloc(p, 32, 8);
}

// An alignment of 64 is above what plain operator new promises, so creating one goes through the
// aligned form. Its size is 192 bytes.
struct alignas(64) Wide {
  char bytes[64 * 3];
};

// Blocks from the array, aligned and nothrow forms are alive together, so each step adds its own
// size to the previous total, and deleting them must bring it back to the start.
TEST(OperatorNew, EveryFormCountsItsRequestedSize) {
  const auto start = live();
  char* a = new char[1000];
  EXPECT_EQ(live() - start, 1000);
  auto* w = new Wide;
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w) % 64, 0u);
  EXPECT_EQ(live() - start, 1000 + static_cast<std::int64_t>(sizeof(Wide)));
  auto* n = new (std::nothrow) int(7);
  EXPECT_EQ(live() - start, 1000 + static_cast<std::int64_t>(sizeof(Wide) + sizeof(int)));
  delete[] a;
  delete w;
  delete n;
  EXPECT_EQ(live(), start);
  {
    std::vector<std::string> v;
    for (int i = 0; i < 1000; ++i) v.push_back(std::string(100, 'x'));
    // Strings of 100 characters don't fit the inline buffer, so each needs a heap block of at
    // least 101 bytes, over 100000 for a thousand of them.
    EXPECT_GT(live() - start, 100000);
    auto shared = std::make_shared<std::vector<int>>(10000);
    // The 10000 ints add 40000 bytes to that.
    EXPECT_GT(live() - start, 140000);
  }
  EXPECT_EQ(live(), start);
  // Direct calls: a new-expression whose result is unused may be left out.
  EXPECT_THROW(::operator delete(::operator new(std::size_t{1} << 62)), std::bad_alloc);
  EXPECT_EQ(::operator new[](std::size_t{1} << 62, std::nothrow), nullptr);
  EXPECT_EQ(live(), start);
}

TEST(OperatorNew, AllocationsOfEveryThreadAreCounted) {
  // Allocated before the starting value is taken, so the storage for the four pointers is not part
  // of the difference.
  std::vector<std::unique_ptr<char[]>> kept(4);
  const auto start = live();
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&kept, t] {
        for (int i = 0; i < 20000; ++i) {
          // Sizes run from 1 to 50 ints, and each block is freed within its pass. A lost update of
          // the shared counter would leave a remainder in the final difference.
          std::vector<int> v(static_cast<std::size_t>(i % 50 + 1));
          v.back() = i;
        }
        // Each thread writes only its own slot, so no lock is needed, and the block outlives the
        // thread.
        kept[static_cast<std::size_t>(t)].reset(new char[4096]);
      });
    for (auto& th : threads) th.join();
  }
  // The thread objects themselves are gone; what remains are the kept blocks.
  EXPECT_EQ(live() - start, 4 * 4096);
  for (auto& k : kept) k.reset();
  EXPECT_EQ(live(), start);
}

#if defined(__SANITIZE_ADDRESS__)
// The replacement takes its blocks from malloc, so the address sanitizer still
// sees every byte past a new[] block.
char* opaque(char* p) {
  // The pointer is volatile, so the compiler has to load it on each call and can't assume which
  // function it leads to.
  static char* (*volatile pass)(char*) = [](char* q) { return q; };
  return pass(p);  // hides the block's size from the undefined-behaviour checks
}

// The write at index 24 is the first byte past the block. The death test runs it in a child
// process, so the sanitizer's abort does not end this one.
TEST(OperatorNewDeathTest, AddressSanitizerStillCatchesOverflows) {
  EXPECT_DEATH(
      {
        volatile char* p = opaque(new char[24]);
        p[24] = 1;
        delete[] p;
      },
      "heap-buffer-overflow");
}
#endif

}  // namespace
