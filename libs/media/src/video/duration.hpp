#pragma once
// Media time in the form containers and the player exchange: whole seconds and
// nanoseconds below 10^9, compared seconds first.
#include <compare>
#include <cmath>
#include <cstdint>
#include <limits>

namespace media::video {

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static constexpr std::uint32_t nanos_per_sec = 1'000'000'000;

  static constexpr Duration from_nanos(std::uint64_t ns) noexcept {
    return {ns / nanos_per_sec, static_cast<std::uint32_t>(ns % nanos_per_sec)};
  }
  static constexpr Duration from_millis(std::uint64_t ms) noexcept {
    return {ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
  }
  static constexpr Duration max() noexcept { return {std::numeric_limits<std::uint64_t>::max(), nanos_per_sec - 1}; }

  // Seconds rounded to the nearest nanosecond; negative and NaN give zero and
  // values beyond the range saturate at max().
  static Duration from_secs_f64(double s) noexcept;

  // Whole milliseconds, the rest dropped.
  [[nodiscard]] constexpr std::uint64_t as_millis() const noexcept { return secs * 1000 + nanos / 1'000'000; }
  [[nodiscard]] constexpr double as_secs_f64() const noexcept {
    return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
  }
  // Total nanoseconds, saturating at 2^64 - 1.
  [[nodiscard]] std::uint64_t as_nanos_saturating() const noexcept;

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
  friend constexpr bool operator==(const Duration&, const Duration&) = default;
};

}  // namespace media::video
