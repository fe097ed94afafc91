#pragma once
// An instant on the program's frame clock: whole nanoseconds since the
// clock's origin, in 64 bits. A float count of seconds since start no longer
// moves by a 4 ms frame after 36 hours and steps by 125 ms after 12 days;
// this keeps its nanosecond for centuries. Durations stay plain seconds: an
// instant plus seconds is an instant, two instants are seconds apart.
#include <compare>
#include <cstdint>

namespace base {

class Instant {
public:
  constexpr Instant() noexcept = default;
  static constexpr Instant from_ns(std::int64_t ns) noexcept {
    Instant i;
    i.ns_ = ns;
    return i;
  }
  // Seconds since the origin, to the nearest nanosecond.
  static Instant from_seconds(double seconds) noexcept { return Instant{} + seconds; }

  [[nodiscard]] constexpr std::int64_t ns() const noexcept { return ns_; }
  [[nodiscard]] double seconds() const noexcept { return static_cast<double>(ns_) / 1e9; }
  // The seconds since the origin modulo `period`, for what repeats on its own
  // (a spinner's turn, a shimmer): small enough for a float to keep its steps.
  [[nodiscard]] float phase(double period) const noexcept {
    const auto p = static_cast<std::int64_t>(period * 1e9);
    if (p <= 0) return 0;
    std::int64_t r = ns_ % p;
    if (r < 0) r += p;
    return static_cast<float>(static_cast<double>(r) / 1e9);
  }

  friend constexpr bool operator==(Instant, Instant) noexcept = default;
  friend constexpr auto operator<=>(Instant, Instant) noexcept = default;

  // Seconds later (earlier when negative), rounded to the nearest nanosecond;
  // NaN leaves the instant, and the sum stops at the ends of the range.
  friend Instant operator+(Instant a, double seconds) noexcept { return from_ns(shifted(a.ns_, seconds)); }
  friend Instant operator-(Instant a, double seconds) noexcept { return a + -seconds; }
  Instant& operator+=(double seconds) noexcept { return *this = *this + seconds; }
  // How many seconds `a` lies after `b`.
  friend double operator-(Instant a, Instant b) noexcept {
    std::int64_t d = 0;
    if (__builtin_sub_overflow(a.ns_, b.ns_, &d)) return (static_cast<double>(a.ns_) - static_cast<double>(b.ns_)) / 1e9;
    return static_cast<double>(d) / 1e9;
  }

private:
  // ns moved by seconds, rounded to the nearest nanosecond, stopping at the
  // ends of the range; NaN moves nothing.
  static std::int64_t shifted(std::int64_t ns, double seconds) noexcept;

  std::int64_t ns_ = 0;
};

}  // namespace base
