#pragma once
// The texts of times, durations, rates, sizes and media paths that every page
// shows the same way.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views {

// "m:ss" below an hour, "h:mm:ss" from there; negative times read 0:00.
std::string format_clock_ms(std::int64_t ms);
// "45m", "2h", "2h 5m".
std::string format_minutes_ms(std::uint64_t ms);
// The time left of a transfer: "~45s left", "~1m 30s left", "~2h 05m left";
// negative times and non-numbers read 0.
std::string format_duration_secs(double seconds);
// "512 KiB/s" below 1 MiB/s, "1.5 MiB/s" from there.
std::string format_rate(double bytes_per_second);
// "700 MiB" below 1 GiB, "1.4 GiB" from there.
std::string format_size(std::uint64_t bytes);
// The path without its leading "/media/" or "/".
std::string_view media_relative_path(std::string_view path);
// "<prefix>/<name>" of the first name ending ".vtt", the one subtitle form the player reads.
std::optional<std::string> subtitle_path(std::string_view prefix, const std::vector<std::string>& names);

}  // namespace views
