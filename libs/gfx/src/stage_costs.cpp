/*
 * Keeps one running nanosecond total per stage, to which threads add their own CPU time without a
 * lock.
 */
#include "gfx/stage_costs.hpp"

#include <time.h>

#include <atomic>

namespace gfx::costs {
namespace {

std::atomic<std::uint64_t> totals[3];

}  // namespace

std::uint64_t thread_cpu_ns() noexcept {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(t.tv_nsec);
}

void add(Stage stage, std::uint64_t ns) noexcept {
  // Relaxed order is enough: the sums are independent and publish no other data.
  totals[static_cast<int>(stage)].fetch_add(ns, std::memory_order_relaxed);
}

std::uint64_t total(Stage stage) noexcept { return totals[static_cast<int>(stage)].load(std::memory_order_relaxed); }

}  // namespace gfx::costs
