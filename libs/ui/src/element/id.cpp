/*
 * Feeds bytes and integers into a SipHash state eight bytes at a time. Bytes that do not fill a
 * word wait in tail_, ntail_ of them (0 to 7), and the next write continues from there, so how a
 * run of bytes is split over calls does not change the hash. finish mixes copies of the state, so
 * writing can go on after it.
 */
#include "ui/element/id.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ui::element {
namespace {

inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

void SipHasher13::compress(std::uint64_t m) noexcept {
  v3_ ^= m;
  round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

namespace {

// Little-endian reading of up to 8 bytes.
inline std::uint64_t load_le(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t m = 0;
  std::memcpy(&m, p, n);
  if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m) >> (8 * (8 - n));
  return m;
}

}  // namespace

void SipHasher13::write(std::span<const std::uint8_t> bytes) noexcept {
  length_ += bytes.size();
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  if (ntail_ != 0) {
    const std::size_t take = std::min(n, 8 - ntail_);
    // Only empty input gives 0 here, since ntail_ is at most 7.
    if (take == 0) return;
    tail_ |= load_le(p, take) << (8 * ntail_);
    ntail_ += take;
    p += take;
    n -= take;
    if (ntail_ < 8) return;
    compress(tail_);
    tail_ = 0;
    ntail_ = 0;
  }
  for (; n >= 8; p += 8, n -= 8) compress(load_le(p, 8));
  if (n != 0) {
    tail_ = load_le(p, n);
    ntail_ = n;
  }
}

void SipHasher13::write_u16(std::uint16_t v) noexcept {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  write(std::span(b));
}

void SipHasher13::write_u32(std::uint32_t v) noexcept {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  write(std::span(b));
}

// A whole word straddles the pending tail: its low bytes complete the tail,
// its high bytes become the new one.
void SipHasher13::write_u64(std::uint64_t v) noexcept {
  length_ += 8;
  // An empty tail is handled apart because the last shift below would then be by 64 bits, which is
  // undefined.
  if (ntail_ == 0) {
    compress(v);
    return;
  }
  compress(tail_ | (v << (8 * ntail_)));
  // With ntail_ at 3, the low 5 bytes of v completed the word and v >> 40 leaves its high 3;
  // ntail_ stays 3.
  tail_ = v >> (8 * (8 - ntail_));
}

std::uint64_t SipHasher13::finish() const noexcept {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The top byte takes the length modulo 256; the tail fills at most the 7 bytes below it.
  const std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace ui::element
