#pragma once
// Element identifiers: SipHash-1-3 with both keys zero over the key's parts.
// A string part feeds its UTF-8 bytes and one 0xFF byte (so ("ab", "c") and
// ("a", "bc") differ); an integer part feeds its 8 bytes, least significant
// first. Nested tuples are flattened in order. The keys are fixed, so an id is
// the same in every frame and every run.
#include <concepts>
#include <cstddef>
#include <cstdint>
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
