/*
 * Integer helpers for Q-format numbers, where a Qn value is the real number times 2^n. Sums,
 * products and shifts come in two kinds, one that wraps modulo 2^32 and one that clamps, and the
 * two are not interchangeable. The two divisions normalise their operands with clz32, estimate
 * from a 16-bit reciprocal, correct the estimate once and then shift to the requested Q. Their
 * results are therefore approximate in the last bits.
 */
#pragma once
// Fixed-point primitives of the SILK layer: 32-bit two's complement values
// with 64-bit intermediate products.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace opus_decoder::silk {

// Wrapping 32-bit arithmetic where the coded format relies on wrap-around.
constexpr std::int32_t wrap_add(std::int32_t a, std::int32_t b) noexcept {
  // Unsigned arithmetic is defined modulo 2^32, while signed overflow is undefined; the cast back
  // keeps the bit pattern.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrap_sub(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrap_mul(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrap_shl(std::int32_t a, int s) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << s);
}

// (a * b) >> 16, low 32 bits.
constexpr std::int32_t mul_w(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(a) * b) >> 16);
}
// (a * b16) >> 16 with b taken as signed 16-bit.
constexpr std::int32_t mul_wb(std::int32_t a, std::int32_t b) noexcept {
  // The upper half of b is dropped, so a b of 40000 acts as -25536.
  return static_cast<std::int32_t>((static_cast<std::int64_t>(a) * static_cast<std::int16_t>(b)) >> 16);
}
// ((x >> (s - 1)) + 1) >> 1
constexpr std::int64_t rnd64(std::int64_t x, int s) noexcept { return ((x >> (s - 1)) + 1) >> 1; }
// s must be at least 1, because rnd64 shifts by s - 1 first. Halves round upwards: rnd(5, 1) is 3
// and rnd(-5, 1) is -2.
constexpr std::int32_t rnd(std::int32_t x, int s) noexcept {
  return static_cast<std::int32_t>(rnd64(x, s));
}
constexpr std::int16_t sat16(std::int64_t x) noexcept {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(x, -32768, 32767));
}
constexpr std::int32_t sat32(std::int64_t x) noexcept {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(x, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
constexpr std::int32_t add_sat(std::int32_t a, std::int32_t b) noexcept {
  return sat32(static_cast<std::int64_t>(a) + b);
}
constexpr std::int32_t sub_sat(std::int32_t a, std::int32_t b) noexcept {
  return sat32(static_cast<std::int64_t>(a) - b);
}
// a << s, saturated to the 32-bit range.
constexpr std::int32_t shl_sat(std::int32_t a, int s) noexcept {
  return sat32(static_cast<std::int64_t>(a) << s);
}
// Counts on the magnitude, so a and -a agree. Zero gives 32 and the most negative value gives 0.
constexpr int clz32(std::int32_t a) noexcept {
  const std::uint32_t m = a < 0 ? 0u - static_cast<std::uint32_t>(a) : static_cast<std::uint32_t>(a);
  return std::countl_zero(m);
}

// Inverse of b with result Q q.
constexpr std::int32_t inv_q(std::int32_t b, int q) noexcept {
  // b must not be zero, since the top half of its normalised form is the divisor below.
  // inv_q(65536, 46) returns 1073741823, one below the exact 2^30.
  const int h = clz32(b) - 1;
  const std::int32_t n = wrap_shl(b, h);
  const std::int32_t i = 536870911 / (n >> 16);
  std::int32_t r = wrap_shl(i, 16);
  // n * i >> 16 lies near 2^29, so the shift by 3 wraps past 2^32 and leaves just the error of the
  // first estimate.
  const std::int32_t e = wrap_shl(wrap_sub(0, mul_wb(n, i)), 3);
  r = wrap_add(r, mul_w(e, i));
  const int s = 61 - h - q;
  if (s <= 0) return shl_sat(r, -s);
  // A shift of 32 or more would be undefined, so such tiny results become 0.
  return s < 32 ? r >> s : 0;
}

// a / b with result Q q.
constexpr std::int32_t div_q(std::int32_t a, std::int32_t b, int q) noexcept {
  const int ha = clz32(a) - 1;
  const std::int32_t a1 = wrap_shl(a, ha);
  const int hb = clz32(b) - 1;
  const std::int32_t b1 = wrap_shl(b, hb);
  const std::int32_t i = 536870911 / (b1 >> 16);
  std::int32_t r = mul_wb(a1, i);
  // r is the quotient of the normalised operands in Q29; the residual a2 scales b1 * r back to a1
  // and feeds one correction step.
  const std::int32_t a2 =
      wrap_sub(a1, wrap_shl(static_cast<std::int32_t>((static_cast<std::int64_t>(b1) * r) >> 32), 3));
  r = wrap_add(r, mul_wb(a2, i));
  const int s = 29 + ha - hb - q;
  if (s < 0) return shl_sat(r, -s);
  return s < 32 ? r >> s : 0;
}

}  // namespace opus_decoder::silk
