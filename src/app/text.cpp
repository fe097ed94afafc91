/*
 * Turns numeric period and type choices into a statistics query string, leaving out a parameter
 * whose choice maps to nullopt.
 */
#include "app/text.hpp"

namespace app {

std::optional<std::string> stats::period_query(std::uint8_t period) {
  switch (period) {
    case 1: return "days=7";
    case 2: return "days=30";
    case 3: return "days=90";
    case 4: return std::nullopt;
    // 0 and any value above 4 also mean 14 days.
    default: return "days=14";
  }
}

std::optional<std::string> type_filter(std::uint8_t type) {
  switch (type) {
    case 1: return "type=movie";
    case 2: return "type=episode";
    case 3: return "type=track";
    default: return std::nullopt;
  }
}

std::string stats_query(std::uint8_t period, std::uint8_t type) {
  std::string q;
  if (auto p = stats::period_query(period)) q = *p;
  if (auto t = type_filter(type)) {
    // Period 4 leaves q empty, so type 1 gives "type=movie"; with period 1 it gives
    // "days=7&type=movie".
    if (!q.empty()) q += '&';
    q += *t;
  }
  return q;
}

}  // namespace app
