#pragma once
// Small rules of the shell that several message and event handlers share.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/text.hpp"

namespace app {

inline std::string_view trim_unicode(std::string_view s) { return api::trim_white_space(s); }

namespace stats {
// The period part of the statistics query: 1 "days=7", 2 "days=30", 3 "days=90",
// 4 none, 0 and any other value "days=14".
std::optional<std::string> period_query(std::uint8_t period);
}  // namespace stats

// "type=movie", "type=episode" or "type=track" for 1, 2, 3; none for all kinds.
std::optional<std::string> type_filter(std::uint8_t type);

// The statistics query text: the parts that exist, period first, joined by "&".
std::string stats_query(std::uint8_t period, std::uint8_t type);

}  // namespace app
