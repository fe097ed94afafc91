#pragma once
// A span of media time: whole seconds plus nanoseconds (always below 10^9).
#include <compare>
#include <cstdint>
#include <limits>

namespace media::audio {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static constexpr std::uint32_t kNanosPerSec = 1'000'000'000;

  static constexpr Duration from_nanos(std::uint64_t ns) noexcept {
    return {ns / kNanosPerSec, static_cast<std::uint32_t>(ns % kNanosPerSec)};
  }
  // Seconds as a double; negative and NaN give zero, too large saturates.
  static Duration from_secs_f64(double s) noexcept;

  [[nodiscard]] constexpr double as_secs_f64() const noexcept {
    return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
  }

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
  friend constexpr bool operator==(const Duration&, const Duration&) = default;
};

// a + b, saturating at the largest Duration.
Duration saturating_add(Duration a, Duration b) noexcept;
// a - b for a >= b (callers guarantee it); zero otherwise.
Duration saturating_sub(Duration a, Duration b) noexcept;

}  // namespace media::audio
