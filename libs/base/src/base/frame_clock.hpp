#pragma once
// The steady clock seen as instants (base/instant.hpp): what the loops read
// the time with and hand their deadlines to the system in.
#include <chrono>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/instant.hpp"

namespace base {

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
