/*
 * Asks the processor once, on the first call, and serves the stored answer afterwards.
 */
#include "gfx/simd.hpp"

namespace gfx::simd {

bool has_avx2() noexcept {
#if defined(__x86_64__)
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

}  // namespace gfx::simd
