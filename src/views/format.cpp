/*
 * Turns numbers into short display texts by picking the unit from the size of the value, and trims
 * or joins media paths. The functions share no state.
 */
#include "views/format.hpp"

#include <cmath>

#include <fmt/format.h>

namespace views {

std::string format_clock_ms(std::int64_t ms) {
  // Anything under a second, negatives included, becomes 0 here, so no minus sign reaches the
  // text.
  const std::int64_t s = ms < 1000 ? 0 : ms / 1000;
  if (ms < 3'600'000) return fmt::format("{}:{:02}", s / 60, s % 60);
  return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

std::string format_minutes_ms(std::uint64_t ms) {
  // Part minutes are dropped: 59,999 ms reads "0m" and 7,500,000 ms reads "2h 5m".
  const std::uint64_t m = ms / 60'000 % 60, h = ms / 3'600'000;
  if (ms < 3'600'000) return fmt::format("{}m", m);
  if (m == 0) return fmt::format("{}h", h);
  return fmt::format("{}h {}m", h, m);
}

std::string format_rate(double r) {
  if (r >= 1048576.0) return fmt::format("{:.1f} MiB/s", r / 1048576.0);
  return fmt::format("{:.0f} KiB/s", r / 1024.0);
}

std::string format_size(std::uint64_t b) {
  constexpr std::uint64_t gib = 1ull << 30;
  if (b < gib) return fmt::format("{:.0f} MiB", static_cast<double>(b) / (1 << 20));
  return fmt::format("{:.1f} GiB", static_cast<double>(b) / static_cast<double>(gib));
}

std::string_view media_relative_path(std::string_view p) {
  // Tested before the bare slash, which would match too and leave "media/" in place. The result
  // views the caller's characters.
  if (p.starts_with("/media/")) return p.substr(7);
  if (p.starts_with("/")) return p.substr(1);
  return p;
}

std::optional<std::string> subtitle_path(std::string_view prefix, const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (n.ends_with(".vtt")) return fmt::format("{}/{}", prefix, n);
  return std::nullopt;
}

std::string format_duration_secs(double seconds) {
  // Written as a negation so that NaN also becomes 0.
  if (!(seconds > 0)) seconds = 0;
  // Rounding comes before the unit is chosen, so 59.6 reads "~1m 00s left".
  const auto total = static_cast<std::uint64_t>(std::llround(seconds));
  if (total > 3599) return fmt::format("~{}h {:02}m left", total / 3600, total / 60 % 60);
  if (total < 60) return fmt::format("~{}s left", total);
  return fmt::format("~{}m {:02}s left", total / 60, total % 60);
}

}  // namespace views
