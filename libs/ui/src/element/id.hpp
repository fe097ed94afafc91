#pragma once
// Element identifiers: SipHash-1-3 with both keys zero over the key's parts.
// A string part feeds its UTF-8 bytes and one 0xFF byte (so ("ab", "c") and
// ("a", "bc") differ); an integer part feeds its 8 bytes, least significant
// first. Nested tuples are flattened in order. The keys are fixed, so an id is
// the same in every frame and every run.
#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ui::element {

// Streaming SipHash-1-3 (one compression round per word, three finalisation
// rounds), keys zero.
class SipHasher13 {
public:
  void write(std::span<const std::uint8_t> bytes) noexcept;
  void write(std::string_view s) noexcept {
    write(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  }
  void write_u8(std::uint8_t b) noexcept {
    ++length_;
    tail_ |= static_cast<std::uint64_t>(b) << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  void write_u16(std::uint16_t v) noexcept;
  void write_u32(std::uint32_t v) noexcept;
  void write_u64(std::uint64_t v) noexcept;
  [[nodiscard]] std::uint64_t finish() const noexcept;

private:
  void compress(std::uint64_t m) noexcept;
  std::uint64_t v0_ = 0x736f6d6570736575ULL;
  std::uint64_t v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL;
  std::uint64_t v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
};

namespace detail {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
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

}  // namespace detail

inline void SipHasher13::compress(std::uint64_t m) noexcept {
  v3_ ^= m;
  detail::sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

namespace detail {

// Little-endian reading of up to 8 bytes.
inline std::uint64_t load_le(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t m = 0;
  std::memcpy(&m, p, n);
  if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m) >> (8 * (8 - n));
  return m;
}

}  // namespace detail

inline void SipHasher13::write(std::span<const std::uint8_t> bytes) noexcept {
  length_ += bytes.size();
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  if (ntail_ != 0) {
    const std::size_t take = std::min(n, 8 - ntail_);
    if (take == 0) return;
    tail_ |= detail::load_le(p, take) << (8 * ntail_);
    ntail_ += take;
    p += take;
    n -= take;
    if (ntail_ < 8) return;
    compress(tail_);
    tail_ = 0;
    ntail_ = 0;
  }
  for (; n >= 8; p += 8, n -= 8) compress(detail::load_le(p, 8));
  if (n != 0) {
    tail_ = detail::load_le(p, n);
    ntail_ = n;
  }
}

inline void SipHasher13::write_u16(std::uint16_t v) noexcept {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  write(std::span(b));
}

inline void SipHasher13::write_u32(std::uint32_t v) noexcept {
  std::uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  write(std::span(b));
}

// A whole word straddles the pending tail: its low bytes complete the tail,
// its high bytes become the new one.
inline void SipHasher13::write_u64(std::uint64_t v) noexcept {
  length_ += 8;
  if (ntail_ == 0) {
    compress(v);
    return;
  }
  compress(tail_ | (v << (8 * ntail_)));
  tail_ = v >> (8 * (8 - ntail_));
}

inline std::uint64_t SipHasher13::finish() const noexcept {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  detail::sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  detail::sip_round(v0, v1, v2, v3);
  detail::sip_round(v0, v1, v2, v3);
  detail::sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

namespace detail {

template <class T>
struct is_tuple_like : std::false_type {};
template <class... T>
struct is_tuple_like<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};

template <class P>
void feed(SipHasher13& h, const P& part) {
  using T = std::remove_cvref_t<P>;
  if constexpr (is_tuple_like<T>::value) {
    std::apply([&](const auto&... inner) { (feed(h, inner), ...); }, part);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    h.write(std::string_view(part));
    h.write_u8(0xFF);
  } else {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "key parts are strings or integers");
    h.write_u64(static_cast<std::uint64_t>(part));
  }
}

}  // namespace detail

// The identifier of a key made of the given parts.
template <class... Parts>
std::uint64_t key_id(const Parts&... parts) {
  SipHasher13 h;
  (detail::feed(h, parts), ...);
  return h.finish();
}

}  // namespace ui::element
