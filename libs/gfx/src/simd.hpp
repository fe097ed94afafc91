#pragma once
// Which vector instructions the painters may use on this processor.

namespace gfx::simd {

// AVX2 is available (x86-64 only; false elsewhere).
bool has_avx2() noexcept;

}  // namespace gfx::simd
