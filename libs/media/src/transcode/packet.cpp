/*
 * Formats a duration as short text in the largest unit that gives a nonzero whole part.
 */
#include "media/transcode/packet.hpp"

#include <fmt/format.h>

namespace media {
namespace {

// whole + "." + frac (frac_digits wide, trailing zeros dropped) + unit.
std::string with_fraction(std::uint64_t whole, std::uint64_t frac, int frac_digits, const char* unit) {
  if (frac == 0) return fmt::format("{}{}", whole, unit);
  // Padding keeps the leading zeros that give the digits their place: 1,050,000 ns has the
  // remainder 50,000, padded to "050000" and trimmed to "05", giving "1.05ms".
  std::string f = fmt::format("{:0{}}", frac, frac_digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return fmt::format("{}.{}{}", whole, f, unit);
}

}  // namespace

std::string debug_duration(video::Duration d) {
  if (d.secs > 0) return with_fraction(d.secs, d.nanos, 9, "s");
  if (d.nanos >= 1'000'000) return with_fraction(d.nanos / 1'000'000, d.nanos % 1'000'000, 6, "ms");
  if (d.nanos >= 1'000) return with_fraction(d.nanos / 1'000, d.nanos % 1'000, 3, "µs");
  return fmt::format("{}ns", d.nanos);
}

}  // namespace media
