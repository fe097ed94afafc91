#pragma once
// An instant on the program's frame clock: whole nanoseconds since the
// clock's origin, in 64 bits. A float count of seconds since start no longer
// moves by a 4 ms frame after 36 hours and steps by 125 ms after 12 days;
// this keeps its nanosecond for centuries. Durations stay plain seconds: an
// instant plus seconds is an instant, two instants are seconds apart.
#include <chrono>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <type_traits>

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
  static std::int64_t shifted(std::int64_t ns, double seconds) noexcept {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    if (std::isnan(seconds)) return ns;
    const double step_ns = std::nearbyint(seconds * 1e9);
    if (step_ns >= 0x1p63) return max;
    if (step_ns < -0x1p63) return min;
    std::int64_t out = 0;
    if (__builtin_add_overflow(ns, static_cast<std::int64_t>(step_ns), &out)) return step_ns > 0 ? max : min;
    return out;
  }

  std::int64_t ns_ = 0;
};

// The frame clock: the steady clock counted from an origin, by default the
// moment the clock is made. The origin may lie elsewhere (days back, to run
// where a program left running for weeks is).
class FrameClock {
public:
  using Steady = std::chrono::steady_clock;

  explicit FrameClock(Steady::time_point origin = Steady::now()) noexcept : origin_(origin) {}

  [[nodiscard]] Instant now() const noexcept { return at(Steady::now()); }
  [[nodiscard]] Instant at(Steady::time_point t) const noexcept {
    return Instant::from_ns(std::chrono::duration_cast<std::chrono::nanoseconds>(t - origin_).count());
  }
  // The steady time of an instant; one beyond the steady clock's range stops at its end.
  [[nodiscard]] Steady::time_point time_point(Instant i) const noexcept {
    static_assert(std::is_same_v<Steady::duration, std::chrono::nanoseconds>);
    std::int64_t out = 0;
    if (__builtin_add_overflow(origin_.time_since_epoch().count(), i.ns(), &out))
      out = i.ns() > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return Steady::time_point(Steady::duration(out));
  }
  [[nodiscard]] Steady::time_point origin() const noexcept { return origin_; }

private:
  Steady::time_point origin_;
};

}  // namespace base
